/*
 * Builds the application's light theme on top of the toolkit's fallback theme. Each call starts
 * from a fresh fallback value, then writes the brand blue into the primary colours, the large
 * title, the field outlines and the button fill, and the translucent black into the body text and
 * field labels.
 */
#include "app/app_theme.h"

namespace {

QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

constexpr quint32 kBrandBlue = 0xFF009FE3;
// In ARGB, this is black at alpha 0x8A, which is 138 of 255 or about 54% opacity.
constexpr quint32 kSecondaryText = 0x8A000000;

}  // namespace

ThemeData AppTheme::lightTheme()
{
    // Every field that is not set below keeps the fallback's value.
    ThemeData theme = ThemeData::fallback();
    theme.brightness = Brightness::light;
    theme.primaryColor = argb(kBrandBlue);
    theme.scaffoldBackgroundColor = argb(0xFFFFFFFF);

    // The default swatch's scheme with the brand blue as primary and secondary;
    // the colours on them stay the swatch's.
    theme.colorScheme = ColorScheme::fromSwatch();
    theme.colorScheme.primary = argb(kBrandBlue);
    theme.colorScheme.secondary = argb(kBrandBlue);

    TextTheme own;
    own.titleLarge.color = argb(kBrandBlue);
    own.titleLarge.fontWeight = 700;
    own.bodyLarge.color = argb(kSecondaryText);
    own.bodyMedium.color = argb(kSecondaryText);
    own.bodySmall.color = argb(kSecondaryText);
    theme.textTheme = own.merge(TextTheme::defaultTypography());

    theme.inputDecorationTheme.labelStyle = TextStyle{argb(kSecondaryText), {}, {}, {}};
    theme.inputDecorationTheme.filled = true;
    theme.inputDecorationTheme.fillColor = argb(0xFFF0F0F0);
    theme.inputDecorationTheme.border = OutlineInputBorder{10, 4, argb(kBrandBlue), 1};

    theme.elevatedButtonStyle = ButtonStyle{};
    theme.elevatedButtonStyle.backgroundColor = argb(kBrandBlue);
    theme.elevatedButtonStyle.foregroundColor = argb(0xFFFFFFFF);
    // QMarginsF runs left, top, right, bottom, so there are 16 units above and below and none at
    // the sides.
    theme.elevatedButtonStyle.padding = QMarginsF(0, 16, 0, 16);
    theme.elevatedButtonStyle.cornerRadius = 10;
    return theme;
}
