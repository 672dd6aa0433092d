/*
 * Holds the process-wide theme and turns it into Qt settings. ThemeData::fallback builds the
 * starting theme from ColorScheme::fromSwatch and TextTheme::defaultTypography. Theme::of reads
 * the one kept by currentTheme, and applyTheme overwrites it, then pushes it into the QApplication
 * as the Fusion style, a palette, a font and a style sheet. The merge methods fill each unset
 * optional field from a base, so themeStyleSheet layers the theme's own elevatedButtonStyle over
 * defaultElevatedButtonStyle before it writes the push-button rule. Colours reach the sheet
 * through css and lengths through px.
 */
#include "material/theme_data.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

// QColor::fromRgba reads the alpha from the top byte, then red, green and blue, so 0x80FF0000 is
// red at alpha 128.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// Style sheets take rgba() with the alpha as 0..255.
QString css(const QColor &color)
{
    // For example QColor(255, 0, 0, 128) becomes "rgba(255, 0, 0, 128)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Rounds to whole pixels: 1.5 gives "2px" and 0.4 gives "0px".
QString px(qreal value)
{
    return QString::number(qRound(value)) + QStringLiteral("px");
}

// Built from fallback on the first call, so Theme::of before any applyTheme gives the fallback
// theme.
ThemeData &currentTheme()
{
    static ThemeData theme = ThemeData::fallback();
    return theme;
}

}  // namespace

// Takes no swatch: every call returns the same light scheme, with primary and secondary set to one
// colour.
ColorScheme ColorScheme::fromSwatch()
{
    ColorScheme scheme;
    scheme.brightness = Brightness::light;
    scheme.primary = argb(0xFF2196F3);
    scheme.onPrimary = argb(0xFFFFFFFF);
    scheme.secondary = argb(0xFF2196F3);
    scheme.onSecondary = argb(0xFFFFFFFF);
    scheme.error = argb(0xFFD32F2F);
    scheme.onError = argb(0xFFFFFFFF);
    scheme.surface = argb(0xFFFFFFFF);
    scheme.onSurface = argb(0xFF000000);
    return scheme;
}

// A field set here wins and an unset one comes from base; the test is on presence, so a set
// fontSize of 0 stays 0. Example: {fontSize 18} over {colour, 14, 400, 20.0 / 14} gives 18 with
// the base's colour, weight and height.
TextStyle TextStyle::merge(const TextStyle &base) const
{
    TextStyle merged;
    merged.color = color ? color : base.color;
    merged.fontSize = fontSize ? fontSize : base.fontSize;
    merged.fontWeight = fontWeight ? fontWeight : base.fontWeight;
    merged.height = height ? height : base.height;
    return merged;
}

// Only what is set changes the base font, and height is not applied at all. A size of 0.4 rounds
// to 0 and is raised to 1 pixel; the weight is cast straight to QFont::Weight, so it must be on
// that enum's scale.
QFont TextStyle::font(const QFont &base) const
{
    QFont font = base;
    if (fontSize)
        font.setPixelSize(qMax(1, qRound(*fontSize)));
    if (fontWeight)
        font.setWeight(static_cast<QFont::Weight>(*fontWeight));
    return font;
}

// Each height is a pixel line height divided by the font size, e.g. 28.0 / 22 for titleLarge; only
// labelLarge has weight 500, and bodySmall takes the second colour.
TextTheme TextTheme::defaultTypography()
{
    const QColor black87 = argb(0xDD000000);
    const QColor black54 = argb(0x8A000000);
    TextTheme theme;
    theme.titleLarge = {black87, 22, 400, 28.0 / 22};
    theme.bodyLarge = {black87, 16, 400, 24.0 / 16};
    theme.bodyMedium = {black87, 14, 400, 20.0 / 14};
    theme.bodySmall = {black54, 12, 400, 16.0 / 12};
    theme.labelLarge = {black87, 14, 500, 20.0 / 14};
    return theme;
}

// Merges role by role, so a role set only partly here keeps the rest of that role from base.
TextTheme TextTheme::merge(const TextTheme &base) const
{
    TextTheme merged;
    merged.titleLarge = titleLarge.merge(base.titleLarge);
    merged.bodyLarge = bodyLarge.merge(base.bodyLarge);
    merged.bodyMedium = bodyMedium.merge(base.bodyMedium);
    merged.bodySmall = bodySmall.merge(base.bodySmall);
    merged.labelLarge = labelLarge.merge(base.labelLarge);
    return merged;
}

// textStyle is merged field by field rather than replaced, so a style that sets only the text
// weight keeps the base's text colour and size.
ButtonStyle ButtonStyle::merge(const ButtonStyle &base) const
{
    ButtonStyle merged;
    merged.backgroundColor = backgroundColor ? backgroundColor : base.backgroundColor;
    merged.foregroundColor = foregroundColor ? foregroundColor : base.foregroundColor;
    merged.padding = padding ? padding : base.padding;
    merged.cornerRadius = cornerRadius ? cornerRadius : base.cornerRadius;
    merged.elevation = elevation ? elevation : base.elevation;
    merged.textStyle = textStyle.merge(base.textStyle);
    return merged;
}

// primaryColor and scaffoldBackgroundColor are copied out of the scheme here, so later changes to
// colorScheme do not move them.
ThemeData ThemeData::fallback()
{
    ThemeData theme;
    theme.colorScheme = ColorScheme::fromSwatch();
    theme.primaryColor = theme.colorScheme.primary;
    theme.scaffoldBackgroundColor = theme.colorScheme.surface;
    theme.textTheme = TextTheme::defaultTypography();
    theme.inputDecorationTheme.border.sideColor = argb(0x61000000);
    return theme;
}

// Sets every optional field, so any style merged over this one has each of them.
ButtonStyle defaultElevatedButtonStyle(const ThemeData &theme)
{
    ButtonStyle style;
    style.backgroundColor = theme.colorScheme.surface;
    style.foregroundColor = theme.colorScheme.primary;
    style.padding = QMarginsF(24, 0, 24, 0);
    style.cornerRadius = 20;  // the button's full height: a stadium
    style.elevation = 1;
    style.textStyle = theme.textTheme.labelLarge;
    return style;
}

// Returns the stored object itself; applyTheme assigns into it, so a held reference sees each
// newer theme.
const ThemeData &Theme::of()
{
    return currentTheme();
}

QString themeStyleSheet(const ThemeData &theme)
{
    const ColorScheme &scheme = theme.colorScheme;
    const InputDecorationTheme &input = theme.inputDecorationTheme;
    // Because the default sets every field, backgroundColor, foregroundColor and cornerRadius are
    // all present after this merge, which the dereferences in the push-button rule rely on.
    const ButtonStyle button = theme.elevatedButtonStyle.merge(defaultElevatedButtonStyle(theme));
    const QMarginsF padding = button.padding.value_or(QMarginsF());
    // Field text falls back to onSurface when bodyLarge has no colour of its own.
    const QColor fieldText = theme.textTheme.bodyLarge.color.value_or(scheme.onSurface);
    QColor disabledBackground = scheme.onSurface;
    // These four keep the RGB of onSurface or primary and change only the opacity.
    disabledBackground.setAlphaF(0.12f);
    QColor disabledText = scheme.onSurface;
    disabledText.setAlphaF(0.38f);
    QColor hoverOverlay = scheme.primary;
    hoverOverlay.setAlphaF(0.08f);
    QColor pressedOverlay = scheme.primary;
    pressedOverlay.setAlphaF(0.12f);

    QString sheet;
    // Fields: filled, with the theme's rounded outline; the focused outline is
    // the primary colour at twice the width, as Material draws it.
    sheet += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit {"
                            " background-color: %1; color: %2; border: %3 solid %4;"
                            " border-radius: %5; padding: 8px 12px;"
                            " selection-background-color: %6; selection-color: %7; }\n")
                 .arg(input.filled ? css(input.fillColor) : QStringLiteral("transparent"), css(fieldText),
                      px(input.border.sideWidth), css(input.border.sideColor), px(input.border.borderRadius),
                      css(scheme.primary), css(scheme.onPrimary));
    // Only the border is overridden, so fill, radius and padding carry over from the rule above.
    sheet += QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {"
                            " border: 2px solid %1; }\n")
                 .arg(css(scheme.primary));
    // Push buttons take the elevated-button look.
    sheet += QStringLiteral("QPushButton { background-color: %1; color: %2; border: none;"
                            " border-radius: %3; padding: %4 %5 %6 %7; font-weight: %8; }\n")
                 .arg(css(*button.backgroundColor), css(*button.foregroundColor), px(*button.cornerRadius),
                      px(padding.top()), px(padding.right()), px(padding.bottom()), px(padding.left()))
                 .arg(button.textStyle.fontWeight.value_or(500));
    // Disabled colours come from onSurface alone, whatever colours the button style set.
    sheet += QStringLiteral("QPushButton:disabled { background-color: %1; color: %2; }\n")
                 .arg(css(disabledBackground), css(disabledText));
    // Text buttons: no fill, primary text, a light overlay on hover.
    sheet += QStringLiteral("QPushButton[materialRole=\"text\"], QToolButton[materialRole=\"text\"] {"
                            " background-color: transparent; color: %1; border: none;"
                            " border-radius: 20px; padding: 10px 12px; font-weight: 500; }\n")
                 .arg(css(scheme.primary));
    // These selectors match a widget whose materialRole dynamic property is "text"; the overlay is
    // the whole fill, since those buttons have no fill of their own.
    sheet +=
        QStringLiteral("QPushButton[materialRole=\"text\"]:hover, QToolButton[materialRole=\"text\"]:hover"
                       " { background-color: %1; }\n")
            .arg(css(hoverOverlay));
    sheet += QStringLiteral(
                 "QPushButton[materialRole=\"text\"]:pressed, QToolButton[materialRole=\"text\"]:pressed"
                 " { background-color: %1; }\n")
                 .arg(css(pressedOverlay));
    // List tiles: no frame, 16 of horizontal padding, a light blue selection.
    sheet +=
        QStringLiteral("QListView, QListWidget { background: transparent; border: none; outline: none; }\n");
    // The item text colour is fixed here and does not follow the theme.
    sheet += QStringLiteral("QListView::item, QListWidget::item { padding: 8px 16px; color: %1; }\n")
                 .arg(css(argb(0xDD000000)));
    // Selected text follows theme.primaryColor rather than colorScheme.primary, so the two differ
    // only when primaryColor was set on its own.
    sheet += QStringLiteral("QListView::item:selected, QListWidget::item:selected {"
                            " background-color: %1; color: %2; }\n")
                 .arg(css(argb(0xFFE3F2FD)), css(theme.primaryColor));
    // Message bars: the inverse surface of a light Material 3 theme.
    sheet += QStringLiteral("QWidget[materialRole=\"snackBar\"] { background-color: %1; color: %2;"
                            " border-radius: 4px; padding: 14px 16px; }\n")
                 .arg(css(argb(0xFF313033)), css(argb(0xFFF4EFF4)));
    return sheet;
}

// The theme is stored before anything else, so Theme::of reflects it even when no QApplication
// exists. With a null argument the running instance is used; when that is not a QApplication the
// cast gives null and only the stored theme changes. When Fusion cannot be created, the current
// style stays.
void applyTheme(const ThemeData &theme, QApplication *application)
{
    currentTheme() = theme;
    QApplication *app =
        application ? application : qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;

    // Fusion draws the same everywhere and follows style sheets closely.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app->setStyle(fusion);

    const ColorScheme &scheme = theme.colorScheme;
    // Window text uses bodyMedium's colour, or onSurface when that is unset.
    const QColor ambientText = theme.textTheme.bodyMedium.color.value_or(scheme.onSurface);
    QPalette palette = app->palette();
    palette.setColor(QPalette::Window, theme.scaffoldBackgroundColor);
    palette.setColor(QPalette::WindowText, ambientText);
    palette.setColor(QPalette::Base, scheme.surface);
    // A default QColor is invalid, so an unset fill colour falls back to the surface.
    palette.setColor(QPalette::AlternateBase, theme.inputDecorationTheme.fillColor.isValid()
                                                  ? theme.inputDecorationTheme.fillColor
                                                  : scheme.surface);
    palette.setColor(QPalette::Text, theme.textTheme.bodyLarge.color.value_or(scheme.onSurface));
    // The placeholder and tooltip colours are fixed and do not follow the theme.
    palette.setColor(QPalette::PlaceholderText, argb(0x99000000));
    // The palette's button colours serve widgets the style sheet does not restyle; push buttons
    // take their fill from the sheet.
    palette.setColor(QPalette::Button, scheme.primary);
    palette.setColor(QPalette::ButtonText, scheme.onPrimary);
    palette.setColor(QPalette::Highlight, scheme.primary);
    palette.setColor(QPalette::HighlightedText, scheme.onPrimary);
    palette.setColor(QPalette::Link, scheme.primary);
    palette.setColor(QPalette::ToolTipBase, argb(0xE6616161));
    palette.setColor(QPalette::ToolTipText, argb(0xFFFFFFFF));
    app->setPalette(palette);

    // Built over the current application font, so the family stays and only the size and weight
    // that bodyMedium sets change.
    app->setFont(theme.textTheme.bodyMedium.font(QApplication::font()));
    // The sheet is set last, after the style, palette and font it is drawn with.
    app->setStyleSheet(themeStyleSheet(theme));
}
