// The application's theme: its values, and the look it gives the widgets that
// set nothing of their own.

#include "app/app_theme.h"
#include "material/elevated_button.h"
#include "material/text_field.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// QColor::fromRgba reads 0xAARRGGBB, so 0x8A000000 is black at alpha 0x8A.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// Only the red, green and blue channels are compared, each within the tolerance, and alpha is
// ignored.
bool sameRgb(QRgb pixel, const QColor &color, int tolerance = 3)
{
    return qAbs(qRed(pixel) - color.red()) <= tolerance && qAbs(qGreen(pixel) - color.green()) <= tolerance &&
           qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

}  // namespace

class TestAppTheme : public QObject {
    Q_OBJECT
private slots:
    // applyTheme changes the whole application's look, which plainQtWidgetsTakeTheLook reads
    // through QApplication::palette, so each test starts from the light theme.
    void init() { applyTheme(AppTheme::lightTheme()); }
    // Restores the fallback so a theme set by one test does not carry into the next.
    void cleanup() { applyTheme(ThemeData::fallback()); }

    void everyCallGivesAnEqualTheme()
    {
        const ThemeData first = AppTheme::lightTheme();
        const ThemeData second = AppTheme::lightTheme();
        // The two are distinct objects that compare equal, so lightTheme builds an equal theme on
        // every call.
        QVERIFY(&first != &second);
        QVERIFY(first == second);
    }

    void colours()
    {
        const ThemeData theme = AppTheme::lightTheme();
        QVERIFY(theme.brightness == Brightness::light);
        QVERIFY(theme.useMaterial3);
        QCOMPARE(theme.primaryColor, argb(0xFF009FE3));
        QCOMPARE(theme.scaffoldBackgroundColor, argb(0xFFFFFFFF));
        const ColorScheme &scheme = theme.colorScheme;
        QCOMPARE(scheme.primary, argb(0xFF009FE3));
        QCOMPARE(scheme.secondary, argb(0xFF009FE3));
        // Not recomputed for the new primary: still the swatch's.
        QCOMPARE(scheme.onPrimary, argb(0xFFFFFFFF));
        QCOMPARE(scheme.onSecondary, argb(0xFFFFFFFF));
        QCOMPARE(scheme.error, argb(0xFFD32F2F));
        QCOMPARE(scheme.onError, argb(0xFFFFFFFF));
        QCOMPARE(scheme.surface, argb(0xFFFFFFFF));
        QCOMPARE(scheme.onSurface, argb(0xFF000000));
    }

    void textStylesSetOnlyTheirColourAndWeight()
    {
        const TextTheme text = AppTheme::lightTheme().textTheme;
        const TextTheme typography = TextTheme::defaultTypography();
        // color and fontWeight are dereferenced, so the test requires titleLarge to set both,
        // while its size is left as the typography's.
        QCOMPARE(*text.titleLarge.color, argb(0xFF009FE3));
        QCOMPARE(*text.titleLarge.fontWeight, 700);
        QCOMPARE(text.titleLarge.fontSize, typography.titleLarge.fontSize);
        for (const TextStyle *style : {&text.bodyLarge, &text.bodyMedium, &text.bodySmall})
            QCOMPARE(*style->color, argb(0x8A000000));
        // Weight and size stay the typography's.
        QCOMPARE(text.bodyMedium.fontWeight, typography.bodyMedium.fontWeight);
        QCOMPARE(text.bodySmall.fontSize, typography.bodySmall.fontSize);
        QCOMPARE(text.labelLarge, typography.labelLarge);
        // Weight 700 must come out as QFont::Bold in the built QFont.
        QCOMPARE(text.titleLarge.font().weight(), QFont::Bold);
    }

    void aFieldWithoutItsOwnLookIsFilledAndOutlined()
    {
        MaterialTextField field({.labelText = "Username"});
        field.resize(300, field.sizeHint().height());
        // The field sets no look of its own, so every value read here comes from the theme.
        QVERIFY(field.effectiveFilled());
        QCOMPARE(field.effectiveFillColor(), argb(0xFFF0F0F0));
        const OutlineInputBorder border = field.effectiveBorder();
        QCOMPARE(border.borderRadius, 10.0);
        QCOMPARE(border.gapPadding, 4.0);
        QCOMPARE(border.sideColor, argb(0xFF009FE3));
        QCOMPARE(border.sideWidth, 1.0);
        QCOMPARE(field.currentLabelColor(), argb(0x8A000000));
    }

    void aButtonWithoutItsOwnStyleIsBlueWithWhiteText()
    {
        ElevatedButton button("Go");
        const ButtonStyle style = button.effectiveStyle();
        QCOMPARE(button.currentBackgroundColor(), argb(0xFF009FE3));
        QCOMPARE(button.currentForegroundColor(), argb(0xFFFFFFFF));
        // The padding is vertical only, with zero on the left and right.
        QCOMPARE(*style.padding, QMarginsF(0, 16, 0, 16));
        QCOMPARE(*style.cornerRadius, 10.0);
    }

    // The theme is the Qt look of the whole application, plain widgets included.
    void plainQtWidgetsTakeTheLook()
    {
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window), argb(0xFFFFFFFF));
        QCOMPARE(palette.color(QPalette::WindowText), argb(0x8A000000));

        QLineEdit edit;
        edit.resize(200, 40);
        const QImage field = edit.grab().toImage();
        // The centre of the line edit shows the fill. The top row, where the primary-coloured
        // outline is expected, gets a tolerance of 40 per channel rather than 3.
        QVERIFY(sameRgb(field.pixel(100, 20), argb(0xFFF0F0F0)));
        QVERIFY(sameRgb(field.pixel(100, 0), argb(0xFF009FE3), 40));

        QPushButton push("Go");
        push.resize(120, 52);
        const QImage button = push.grab().toImage();
        // The point is near the left edge at half the height of 52, on the background and away
        // from the centred text.
        QVERIFY(sameRgb(button.pixel(8, 26), argb(0xFF009FE3)));
    }
};

// QTEST_MAIN creates the QApplication that the palette reads and widget grabs need.
QTEST_MAIN(TestAppTheme)
#include "tst_app_theme.moc"
