#pragma once
// Material icons by the code points the screens use, drawn from the system's
// Material Icons font by their ligature names.

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <cstdint>

class QPainter;

namespace MaterialIcons {
inline constexpr uint32_t person = 0xE491;
inline constexpr uint32_t lock = 0xE3AE;
inline constexpr uint32_t visibility = 0xE6BD;
inline constexpr uint32_t visibilityOff = 0xE6BE;
inline constexpr uint32_t search = 0xE567;
inline constexpr uint32_t contentCopy = 0xE190;
inline constexpr uint32_t checkCircleOutline = 0xE15A;
inline constexpr uint32_t sync = 0xE62F;
inline constexpr uint32_t syncDisabled = 0xE631;
inline constexpr uint32_t powerOff = 0xE4E2;
inline constexpr uint32_t warning = 0xF02A1;

// Every code point above, for tests and previews.
const QList<uint32_t> &all();
}  // namespace MaterialIcons

// Where the font is looked for.
inline constexpr const char *kMaterialIconsFontPath =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// The ligature name of a code point ("person"), or an empty text for one we
// don't know.
QString materialIconName(uint32_t codePoint);

// The icon font at a pixel size. Loads the font file on first use; when it is
// missing, prints one line saying so and gives the default font (icons then
// draw nothing useful, but nothing fails).
QFont materialIconFont(qreal pixelSize);
bool materialIconFontLoaded();

// Draws the icon centred in `box` at `size` pixels. An unknown code point draws nothing.
void paintMaterialIcon(QPainter &painter, const QRectF &box, uint32_t codePoint, qreal size,
                       const QColor &color);

// The icon as a QIcon for plain Qt widgets (actions, buttons, list items).
QIcon materialQIcon(uint32_t codePoint, const QColor &color);

// The default icon colour of a light theme.
inline QColor defaultIconColor()
{
    return QColor::fromRgba(0xDD000000);
}

// An icon as a widget of size x size, like the toolkit's Icon.
class MaterialIcon : public QWidget {
    Q_OBJECT
public:
    explicit MaterialIcon(uint32_t codePoint, qreal size = 24, QColor color = defaultIconColor(),
                          QWidget *parent = nullptr);

    uint32_t codePoint() const { return codePoint_; }
    void setCodePoint(uint32_t codePoint);
    qreal iconSize() const { return size_; }
    void setIconSize(qreal size);
    QColor color() const { return color_; }
    void setColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    uint32_t codePoint_;
    qreal size_;
    QColor color_;
};
