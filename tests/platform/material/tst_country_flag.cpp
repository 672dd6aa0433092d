/*
 * Checks that country flags, looked up by two-letter code, paint only inside the box given, with
 * the expected colours, and that invalid codes yield nothing at all. It also checks that the
 * widget form takes its size and fit. The helpers paint onto a transparent ARGB canvas and count
 * pixels whose alpha is above zero, so any stray paint outside the box is caught. Each test paints
 * through a QPainter in its own scope, so painting has ended before the image is read.
 */
#include "material/country_flag.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QtTest>

namespace {

// Starts fully transparent, so any pixel with alpha above zero came from the flag.
QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// QRect's right() and bottom() are inclusive. For example, box(40, 40, 120, 80) covers x 40 to 159
// and y 40 to 119, which is 9600 pixels.
int opaquePixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// Every channel must be within the tolerance and the pixel fully opaque, so a partly covered
// anti-aliased pixel does not match.
bool near(QRgb pixel, QColor expected, int tolerance = 24)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance &&
           qAbs(qGreen(pixel) - expected.green()) <= tolerance &&
           qAbs(qBlue(pixel) - expected.blue()) <= tolerance && qAlpha(pixel) == 255;
}

}  // namespace

class TestCountryFlag : public QObject {
    Q_OBJECT
private slots:
    void knownCodeFillsItsBoxAndNothingElse_data()
    {
        QTest::addColumn<QString>("code");
        // "US" and "Gb" must resolve like their lower-case forms, so the lookup ignores case.
        for (const char *code : {"us", "gb", "de", "br", "jp", "ca", "kr", "US", "Gb", "ai", "ni"})
            QTest::newRow(code) << QString::fromLatin1(code);
    }
    void knownCodeFillsItsBoxAndNothingElse()
    {
        QFETCH(QString, code);
        QVERIFY(CountryFlag::hasFlag(code));
        // The box sits in the middle of a larger canvas: whatever the picture
        // holds, nothing may land outside the box.
        QImage image = blank(200, 160);
        // The box is 3:2; with BoxFit::fill the picture is stretched to the whole box whatever its
        // own aspect ratio.
        const QRect box(40, 40, 120, 80);
        {
            QPainter painter(&image);
            QVERIFY(CountryFlag::paint(painter, box, code, BoxFit::fill));
        }
        // Equal counts over the whole canvas and over the box mean that no opaque pixel lies
        // outside the box.
        QCOMPARE(opaquePixels(image, image.rect()), opaquePixels(image, box));
        // Integer arithmetic: 120 * 80 * 95 / 100 = 9120, so more than 9120 of the 9600 box pixels
        // must be painted.
        QVERIFY2(opaquePixels(image, box) > box.width() * box.height() * 95 / 100,
                 qPrintable(QString::number(opaquePixels(image, box))));
    }

    void unknownCodeIsAnEmptyBoxOfZeroSize_data()
    {
        QTest::addColumn<QString>("code");
        // None of these codes may resolve to a picture: wrong length, digits, path-like strings,
        // non-ASCII letters and a region subtag.
        QTest::newRow("no flag") << "zz";
        QTest::newRow("placeholder") << "xx";
        QTest::newRow("empty") << "";
        QTest::newRow("one letter") << "u";
        QTest::newRow("three letters") << "usa";
        QTest::newRow("digit") << "u1";
        QTest::newRow("path") << "..";
        QTest::newRow("slash") << "/u";
        QTest::newRow("non-ascii") << QString::fromUtf8("üs");
        QTest::newRow("region code") << "gb-eng";
    }
    void unknownCodeIsAnEmptyBoxOfZeroSize()
    {
        QFETCH(QString, code);
        QVERIFY(!CountryFlag::hasFlag(code));
        // The arguments are height then width, so this asks for 20 high and 30 wide. An unknown
        // code still collapses both the hint and the actual size to 0 by 0.
        CountryFlag flag(code, 20, 30, BoxFit::fill);
        QCOMPARE(flag.sizeHint(), QSize(0, 0));
        QCOMPARE(flag.size(), QSize(0, 0));
        QVERIFY(!flag.hasPicture());
        QImage image = blank(30, 20);
        {
            QPainter painter(&image);
            // paint reports failure with false and must leave the canvas untouched.
            QVERIFY(!CountryFlag::paint(painter, image.rect(), code, BoxFit::fill));
        }
        QCOMPARE(opaquePixels(image, image.rect()), 0);
    }

    void widgetTakesItsSizeAndFit()
    {
        // 20 high and 30 wide. Fill stretches the flag, so all 600 pixels are opaque.
        CountryFlag fill("de", 20, 30, BoxFit::fill);
        QCOMPARE(fill.size(), QSize(30, 20));
        QImage filled = fill.grab().toImage();
        QCOMPARE(opaquePixels(filled, filled.rect()), 30 * 20);

        // 4:3 in 50 by 35: 46.7 wide, centred, so the outer columns stay empty.
        CountryFlag contain("de", 35, 50, BoxFit::contain);
        QCOMPARE(contain.size(), QSize(50, 35));
        // With contain, the 4:3 picture is scaled to the full height of 35, giving a width of 35 *
        // 4 / 3, about 46.67. Centred in 50, it spans x 1.67 to 48.33, so columns 0 and 49 stay
        // empty and columns 3 to 46 are fully covered.
        QCOMPARE(CountryFlag::flagRect(QRectF(0, 0, 50, 35), BoxFit::contain),
                 QRectF(25 - 35 * 4.0 / 3 / 2, 0, 35 * 4.0 / 3, 35));
        QImage contained = contain.grab().toImage();
        QCOMPARE(opaquePixels(contained, QRect(0, 0, 1, 35)), 0);
        QCOMPARE(opaquePixels(contained, QRect(49, 0, 1, 35)), 0);
        QCOMPARE(opaquePixels(contained, QRect(3, 0, 44, 35)), 44 * 35);
    }

    void germanyHasItsThreeBands()
    {
        QImage image = blank(40, 30);
        {
            QPainter painter(&image);
            CountryFlag::paint(painter, image.rect(), "de", BoxFit::fill);
        }
        // The rows 4, 15 and 26 of 30 fall in the top, middle and bottom thirds (0 to 9, 10 to 19,
        // 20 to 29). The coloured bands get a looser tolerance.
        QVERIFY(near(image.pixel(20, 4), QColor(0, 0, 0)));
        QVERIFY(near(image.pixel(20, 15), QColor(0xDD, 0x00, 0x00), 40));
        QVERIFY(near(image.pixel(20, 26), QColor(0xFF, 0xCE, 0x00), 40));
    }

    // The stars of the US flag are SVG markers, which Qt's renderer drops:
    // the bundled picture must carry them as plain shapes.
    void unitedStatesKeepsItsStars()
    {
        // The same 640 by 480 size as the comparison picture below, so the same pixel coordinates
        // can be compared directly.
        QImage image = blank(640, 480);
        {
            QPainter painter(&image);
            QVERIFY(CountryFlag::paint(painter, image.rect(), "us", BoxFit::fill));
        }
        const QColor white(255, 255, 255);
        const QColor canton(0x19, 0x2F, 0x5D);
        // Star centres of the first row and the first star of the second row.
        for (const QPoint star : {QPoint(30, 26), QPoint(91, 26), QPoint(334, 26), QPoint(61, 52)})
            QVERIFY2(near(image.pixel(star), white),
                     qPrintable(QStringLiteral("star at %1,%2").arg(star.x()).arg(star.y())));
        // Between the stars the canton is blue, and the stripes go on beside it.
        QVERIFY(near(image.pixel(60, 12), canton));
        QVERIFY(near(image.pixel(500, 20), QColor(0xBD, 0x3D, 0x44)));

        // The same spot in the unflattened form would be blue: check that the
        // test would see the difference.
        QSvgRenderer raw(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 640 480'>"
                                    "<path fill='#192f5d' d='M0 0h364.8v258.5H0'/>"
                                    "<marker id='a' markerHeight='30' markerWidth='30'><path fill='#fff' "
                                    "d='m14 0 9 27L0 10h28L5 27z'/></marker>"
                                    "<path fill='none' marker-mid='url(#a)' d='m0 0 16 11h61'/></svg>"));
        QImage unflattened = blank(640, 480);
        {
            QPainter painter(&unflattened);
            raw.render(&painter, unflattened.rect());
        }
        // At the first star's centre this picture shows the canton colour where the bundled flag
        // shows white, so the star check above really tells the two forms apart.
        QVERIFY(near(unflattened.pixel(30, 26), canton));
    }

    void licenceTravelsWithTheFlags()
    {
        // The licence is built into the Qt resources under the same :/flags/ prefix as the
        // pictures.
        QFile licence(":/flags/LICENSE");
        QVERIFY(licence.open(QIODevice::ReadOnly));
        QVERIFY(licence.readAll().contains("MIT License"));
    }
};

QTEST_MAIN(TestCountryFlag)
#include "tst_country_flag.moc"
