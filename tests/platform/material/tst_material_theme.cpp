/*
 * Tests the theme data: the swatch colour scheme's defaults, merging of text and button styles,
 * value equality, and applying a theme to the application. In merging, set members win and unset
 * ones fall back. Applying a theme is checked against the palette, font and style sheet.
 * brandTheme builds an identical theme on each call, so comparisons see equal values held in
 * separate objects. cleanup restores the fallback theme after each test because applyTheme changes
 * application-wide state.
 */
#include "material/theme_data.h"

#include <QApplication>
#include <QtTest>

namespace {

// The value is 0xAARRGGBB. For example, 0x8A000000 is black at alpha 138, which the style sheet
// writes as rgba(0, 0, 0, 138).
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// The kind of theme the application builds: brand blue over the defaults.
ThemeData brandTheme()
{
    // Starts from the fallback so that every member not set below keeps its default.
    ThemeData theme = ThemeData::fallback();
    theme.primaryColor = argb(0xFF009FE3);
    theme.scaffoldBackgroundColor = argb(0xFFFFFFFF);
    theme.colorScheme = ColorScheme::fromSwatch();
    theme.colorScheme.primary = argb(0xFF009FE3);
    theme.colorScheme.secondary = argb(0xFF009FE3);
    TextTheme own;
    // Colour comes first and weight third. A {} leaves that member unset, so the merge below takes
    // it from the typography.
    own.titleLarge = {argb(0xFF009FE3), {}, 700, {}};
    own.bodyLarge = {argb(0x8A000000), {}, {}, {}};
    own.bodyMedium = {argb(0x8A000000), {}, {}, {}};
    own.bodySmall = {argb(0x8A000000), {}, {}, {}};
    // Members set in own win, and the rest come from the default typography. That is why
    // titleLarge keeps its colour and weight 700 but takes the typography's size.
    theme.textTheme = own.merge(TextTheme::defaultTypography());
    // The label style, the filled flag, the fill colour, then the outline border as radius 10, gap
    // padding 4, colour and width 1.
    theme.inputDecorationTheme = {
        {argb(0x8A000000), {}, {}, {}}, true, argb(0xFFF0F0F0), {10, 4, argb(0xFF009FE3), 1}};
    theme.elevatedButtonStyle.backgroundColor = argb(0xFF009FE3);
    theme.elevatedButtonStyle.foregroundColor = argb(0xFFFFFFFF);
    // QMarginsF is left, top, right, bottom. The style sheet writes it as top, right, bottom,
    // left: "16px 0px 16px 0px".
    theme.elevatedButtonStyle.padding = QMarginsF(0, 16, 0, 16);
    theme.elevatedButtonStyle.cornerRadius = 10;
    return theme;
}

}  // namespace

class TestMaterialTheme : public QObject {
    Q_OBJECT
private slots:
    // applyTheme sets the application's palette, font and style sheet, so each test must leave the
    // fallback behind.
    void cleanup() { applyTheme(ThemeData::fallback()); }

    void swatchSchemeHasTheMaterialBlueDefaults()
    {
        const ColorScheme scheme = ColorScheme::fromSwatch();
        QCOMPARE(scheme.primary, argb(0xFF2196F3));
        QCOMPARE(scheme.secondary, argb(0xFF2196F3));
        QCOMPARE(scheme.onPrimary, argb(0xFFFFFFFF));
        QCOMPARE(scheme.onSecondary, argb(0xFFFFFFFF));
        QCOMPARE(scheme.error, argb(0xFFD32F2F));
        QCOMPARE(scheme.onError, argb(0xFFFFFFFF));
        QCOMPARE(scheme.surface, argb(0xFFFFFFFF));
        QCOMPARE(scheme.onSurface, argb(0xFF000000));
        QVERIFY(scheme.brightness == Brightness::light);
    }

    void textStylesMergeOverTheTypography()
    {
        const TextTheme theme = brandTheme().textTheme;
        // Own colour and weight, the typography's size.
        QCOMPARE(*theme.titleLarge.color, argb(0xFF009FE3));
        QCOMPARE(*theme.titleLarge.fontWeight, 700);
        QCOMPARE(*theme.titleLarge.fontSize, 22.0);
        QCOMPARE(*theme.bodyMedium.color, argb(0x8A000000));
        QCOMPARE(*theme.bodyMedium.fontSize, 14.0);
        QCOMPARE(*theme.bodyMedium.fontWeight, 400);
        // Untouched styles stay the typography's.
        QCOMPARE(theme.labelLarge, TextTheme::defaultTypography().labelLarge);

        const QFont font = theme.titleLarge.font();
        QCOMPARE(font.pixelSize(), 22);
        // Weight 700 maps to QFont::Bold, and the size comes out as a pixel size rather than a
        // point size.
        QCOMPARE(font.weight(), QFont::Bold);
    }

    void buttonStylesMergeMemberByMember()
    {
        const ThemeData theme = brandTheme();
        ButtonStyle exit;
        exit.backgroundColor = theme.colorScheme.error;
        // Each member comes from the first style in the chain that sets it: exit's own, then the
        // theme's elevated style, then the defaults derived from the theme. Background is the
        // swatch error colour, foreground, padding and radius come from the theme, and elevation 1
        // and text size 14 come from the defaults.
        const ButtonStyle merged =
            exit.merge(theme.elevatedButtonStyle).merge(defaultElevatedButtonStyle(theme));
        QCOMPARE(*merged.backgroundColor, argb(0xFFD32F2F));
        QCOMPARE(*merged.foregroundColor, argb(0xFFFFFFFF));
        QCOMPARE(*merged.padding, QMarginsF(0, 16, 0, 16));
        QCOMPARE(*merged.cornerRadius, 10.0);
        // Left unset by both: Material's.
        QCOMPARE(*merged.elevation, 1.0);
        QCOMPARE(*merged.textStyle.fontSize, 14.0);
    }

    void equalInputsGiveEqualThemes()
    {
        const ThemeData a = brandTheme();
        const ThemeData b = brandTheme();
        // Distinct objects, so the next check compares values, not identity.
        QVERIFY(&a != &b);
        QVERIFY(a == b);
        ThemeData c = brandTheme();
        // A single nested member differing breaks equality, so operator== reaches down into the
        // border.
        c.inputDecorationTheme.border.borderRadius = 8;
        QVERIFY(!(a == c));
    }

    void applyingMakesItTheLookOfTheApplication()
    {
        const ThemeData theme = brandTheme();
        applyTheme(theme);
        // Theme::of hands back the theme that was applied last.
        QVERIFY(Theme::of() == theme);
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window), argb(0xFFFFFFFF));
        // The window text takes the body colour, and the application font takes the body size of
        // 14.
        QCOMPARE(palette.color(QPalette::WindowText), argb(0x8A000000));
        QCOMPARE(palette.color(QPalette::Highlight), argb(0xFF009FE3));
        QCOMPARE(QApplication::font().pixelSize(), 14);

        const QString sheet = qApp->styleSheet();
        // The application's sheet is exactly themeStyleSheet's output, so the substring checks
        // below test that function's text.
        QCOMPARE(sheet, themeStyleSheet(theme));
        // Filled grey fields with rounded blue outlines; blue buttons with white text.
        QVERIFY(sheet.contains("background-color: rgba(240, 240, 240, 255); color: rgba(0, 0, 0, 138);"
                               " border: 1px solid rgba(0, 159, 227, 255); border-radius: 10px;"));
        QVERIFY(sheet.contains("QPushButton { background-color: rgba(0, 159, 227, 255);"
                               " color: rgba(255, 255, 255, 255); border: none; border-radius: 10px;"
                               " padding: 16px 0px 16px 0px;"));
        QVERIFY(sheet.contains("QListView::item:selected, QListWidget::item:selected {"
                               " background-color: rgba(227, 242, 253, 255)"));
    }
};

QTEST_MAIN(TestMaterialTheme)
#include "tst_material_theme.moc"
