#pragma once
// The values of a light Material theme and the Qt look made from them: what the
// application's theme fills in, and what the Material-like widgets read back.

#include <QColor>
#include <QFont>
#include <QMarginsF>

#include <optional>

class QApplication;

enum class Brightness { light, dark };

struct ColorScheme {
    Brightness brightness = Brightness::light;
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor onSurface;

    // The scheme a Material-blue swatch gives with every default left alone:
    // primary and secondary 0xFF2196F3, white on them, error 0xFFD32F2F.
    static ColorScheme fromSwatch();

    bool operator==(const ColorScheme &) const = default;
};

// A text style where every unset member falls back to the style beneath it.
struct TextStyle {
    std::optional<QColor> color;
    std::optional<qreal> fontSize;  // logical pixels
    std::optional<int> fontWeight;  // 100..900, as QFont::Weight
    std::optional<qreal> height;    // line height as a multiple of the size

    // This style over `base`: set members win.
    TextStyle merge(const TextStyle &base) const;
    // A font of `base`'s family with this style's size and weight applied.
    QFont font(const QFont &base = QFont()) const;

    bool operator==(const TextStyle &) const = default;
};

// The light typography of Material 3 with the black text colours of a light
// theme; a theme's own styles are merged over it.
struct TextTheme {
    TextStyle titleLarge;
    TextStyle bodyLarge;
    TextStyle bodyMedium;
    TextStyle bodySmall;
    TextStyle labelLarge;

    static TextTheme defaultTypography();
    // Every style of this theme merged over the same style of `base`.
    TextTheme merge(const TextTheme &base) const;

    bool operator==(const TextTheme &) const = default;
};

// An outline around a field: rounded corners, and a gap in the top edge for a
// floating label.
struct OutlineInputBorder {
    qreal borderRadius = 4;
    qreal gapPadding = 4;
    QColor sideColor = QColor(0xFF000000);
    qreal sideWidth = 1;

    bool operator==(const OutlineInputBorder &) const = default;
};

struct InputDecorationTheme {
    TextStyle labelStyle;
    bool filled = false;
    QColor fillColor;
    OutlineInputBorder border;

    bool operator==(const InputDecorationTheme &) const = default;
};

// The look of a button; an unset member is taken from the style beneath.
struct ButtonStyle {
    std::optional<QColor> backgroundColor;
    std::optional<QColor> foregroundColor;
    std::optional<QMarginsF> padding;
    std::optional<qreal> cornerRadius;
    std::optional<qreal> elevation;
    TextStyle textStyle;

    ButtonStyle merge(const ButtonStyle &base) const;

    bool operator==(const ButtonStyle &) const = default;
};

struct ThemeData {
    Brightness brightness = Brightness::light;
    bool useMaterial3 = true;
    QColor primaryColor;
    QColor scaffoldBackgroundColor;
    ColorScheme colorScheme;
    TextTheme textTheme;  // already merged over the default typography
    InputDecorationTheme inputDecorationTheme;
    ButtonStyle elevatedButtonStyle;

    // Material 3 defaults on the Material-blue scheme: what a theme starts from.
    static ThemeData fallback();

    bool operator==(const ThemeData &) const = default;
};

// The look of an elevated button when neither the button nor the theme sets a
// member (Material 3: surface background, primary text, elevation 1, fully round).
ButtonStyle defaultElevatedButtonStyle(const ThemeData &theme);

namespace Theme {
// The theme the widgets draw with: the last one applied, or ThemeData::fallback().
const ThemeData &of();
}  // namespace Theme

// Makes `theme` the theme of the widgets and the Qt look of the whole
// application: palette, fonts and a style sheet for the plain Qt widgets
// (fields, push buttons, text buttons, list tiles, message bars).
void applyTheme(const ThemeData &theme, QApplication *application = nullptr);

// The style sheet applyTheme sets, for inspection.
QString themeStyleSheet(const ThemeData &theme);
