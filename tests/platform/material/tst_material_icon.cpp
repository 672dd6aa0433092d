/*
 * Tests that the Material icon helpers map each listed code point to its ligature name, and that
 * the name shapes to exactly one real glyph of the Material Icons font. It also checks that the
 * widget, painter-function and QIcon forms draw in the given colour and size. initTestCase fails
 * the run when the font did not load, since every later check relies on it. Each lookup goes from
 * code point to name, and from name to font shaping.
 */
#include "material/material_icon.h"

#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

// Icons come from the Material Icons font by ligature name: a name the font
// does not know would draw as letters, so each must shape to a single glyph.
class TestMaterialIcon : public QObject {
    Q_OBJECT
private slots:
    // On failure the message shows the font path that was tried.
    void initTestCase() { QVERIFY2(materialIconFontLoaded(), kMaterialIconsFontPath); }

    void codePointIsOneGlyphOfTheFont_data()
    {
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<QString>("name");
        QTest::newRow("person") << 0xE491u << "person";
        QTest::newRow("lock") << 0xE3AEu << "lock";
        QTest::newRow("visibility") << 0xE6BDu << "visibility";
        QTest::newRow("visibility_off") << 0xE6BEu << "visibility_off";
        QTest::newRow("search") << 0xE567u << "search";
        QTest::newRow("content_copy") << 0xE190u << "content_copy";
        QTest::newRow("check_circle_outline") << 0xE15Au << "check_circle_outline";
        QTest::newRow("sync") << 0xE62Fu << "sync";
        QTest::newRow("sync_disabled") << 0xE631u << "sync_disabled";
        QTest::newRow("power_off") << 0xE4E2u << "power_off";
        // This code point is above 0xFFFF, so code points are handled as 32-bit values rather than
        // single UTF-16 units.
        QTest::newRow("warning") << 0xF02A1u << "warning";
    }
    void codePointIsOneGlyphOfTheFont()
    {
        QFETCH(uint, codePoint);
        QFETCH(QString, name);
        QCOMPARE(materialIconName(codePoint), name);

        // Lays out the name as plain text in the icon font at size 24, in a single line.
        QTextLayout layout(name, materialIconFont(24));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // One run with one glyph means a ligature replaced the whole name. A name the font does
        // not know would shape to one glyph per letter.
        QCOMPARE(runs.size(), 1);
        // Checks the family as well, so a glyph from a fallback font does not pass.
        QCOMPARE(runs.first().rawFont().familyName(), QStringLiteral("Material Icons"));
        const QList<quint32> glyphs = runs.first().glyphIndexes();
        QCOMPARE(glyphs.size(), 1);
        QVERIFY(glyphs.first() != 0);  // 0 is the font's "missing glyph"
    }

    void everyListedCodePointHasAName()
    {
        // The count must match the 11 data rows. A code point added to the list without a name
        // fails the loop, which prints it in hex.
        QCOMPARE(MaterialIcons::all().size(), 11);
        for (uint32_t codePoint : MaterialIcons::all())
            QVERIFY2(!materialIconName(codePoint).isEmpty(), qPrintable(QString::number(codePoint, 16)));
    }

    void drawsInItsColourInsideItsBox()
    {
        MaterialIcon icon(MaterialIcons::lock, 30, QColor(0xFF, 0x98, 0x00));
        QCOMPARE(icon.size(), QSize(30, 30));
        const QImage image = icon.grab().toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared, since anti-aliased edge pixels are
                // blended and would not match exactly.
                if (pixel.alpha() == 255) {
                    ++inked;
                    QCOMPARE(pixel.rgb(), QColor(0xFF, 0x98, 0x00).rgb());
                }
            }
        // A padlock covers a good part of its box; the letters "lock" would not.
        QVERIFY2(inked > 30 * 30 / 5, qPrintable(QString::number(inked)));
    }

    void unknownCodePointDrawsNothing()
    {
        // 0xE000 has no name, so painting it must leave every pixel transparent, with no letters
        // and no missing-glyph box.
        QVERIFY(materialIconName(0xE000).isEmpty());
        QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paintMaterialIcon(painter, image.rect(), 0xE000, 24, Qt::black);
        }
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }

    void qIconDrawsAtTheSizeAsked()
    {
        const QIcon icon = materialQIcon(MaterialIcons::search, Qt::blue);
        // The pixmap must come back at exactly the requested 48 by 48, not at some fixed icon
        // size.
        const QPixmap pixmap = icon.pixmap(QSize(48, 48));
        QCOMPARE(pixmap.size(), QSize(48, 48));
        const QImage image = pixmap.toImage();
        bool inked = false;
        // Both loops stop at the first fully opaque pixel.
        for (int y = 0; y < 48 && !inked; ++y)
            for (int x = 0; x < 48 && !inked; ++x)
                inked = qAlpha(image.pixel(x, y)) == 255;
        QVERIFY(inked);
    }
};

QTEST_MAIN(TestMaterialIcon)
#include "tst_material_icon.moc"
