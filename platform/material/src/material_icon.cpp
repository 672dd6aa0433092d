/*
 * Draws Material icons by writing each icon's ligature name, in the Material Icons font, as text,
 * so a code point is only drawable when the kNames table maps it to a name. The font is loaded
 * once, on first use, and shared by every entry point. On failure an error is printed once and all
 * icon painting becomes a no-op. paintMaterialIcon is the common path used by the MaterialIcon
 * widget, by QIcon through MaterialIconEngine, and by the buttons.
 */
#include "material/material_icon.h"

#include "async/print.h"

#include <QFile>
#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <mutex>

namespace {

struct IconName {
    uint32_t codePoint;
    const char *name;
};

// The table that defines which code points are known; both name lookup and MaterialIcons::all read
// it in this order.
constexpr IconName kNames[] = {
    {MaterialIcons::person, "person"},
    {MaterialIcons::lock, "lock"},
    {MaterialIcons::visibility, "visibility"},
    {MaterialIcons::visibilityOff, "visibility_off"},
    {MaterialIcons::search, "search"},
    {MaterialIcons::contentCopy, "content_copy"},
    {MaterialIcons::checkCircleOutline, "check_circle_outline"},
    {MaterialIcons::sync, "sync"},
    {MaterialIcons::syncDisabled, "sync_disabled"},
    {MaterialIcons::powerOff, "power_off"},
    {MaterialIcons::warning, "warning"},
};

struct LoadedFont {
    QString family;
    bool loaded = false;
};

const LoadedFont &loadedFont()
{
    // A function-local static, so the font file is registered, and any error is printed, only on
    // the first call.
    static LoadedFont font = [] {
        LoadedFont result;
        const QString path = QString::fromUtf8(kMaterialIconsFontPath);
        // A missing file gives id -1, and a failed registration gives no families; both lead to
        // the error branch.
        const int id = QFile::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            printToStandardError(std::string("Brightfern: the Material Icons font is missing (") +
                                 kMaterialIconsFontPath +
                                 "); icons are not drawn. "
                                 "Install the package fonts-material-design-icons-iconfont.");
            return result;
        }
        result.family = families.first();
        result.loaded = true;
        return result;
    }();
    return font;
}

// Draws at whatever size the icon is asked for, so it stays sharp at any scale.
class MaterialIconEngine : public QIconEngine {
public:
    MaterialIconEngine(uint32_t codePoint, QColor color)
        : codePoint_(codePoint)
        , color_(color)
    {
    }

    // The icon is sized to the shorter side of the rect, and disabled mode keeps 38% of the
    // colour's alpha.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = color_;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        paintMaterialIcon(*painter, rect, codePoint_, qMin(rect.width(), rect.height()), color);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Each pixmap is rendered fresh at the requested size onto a transparent background, so no
        // scaled bitmap is involved.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    // Clones carry only the code point and colour, which are all the state the engine has.
    QIconEngine *clone() const override { return new MaterialIconEngine(codePoint_, color_); }

private:
    uint32_t codePoint_;
    QColor color_;
};

}  // namespace

const QList<uint32_t> &MaterialIcons::all()
{
    static const QList<uint32_t> codePoints = [] {
        QList<uint32_t> list;
        for (const IconName &entry : kNames)
            list.append(entry.codePoint);
        return list;
    }();
    return codePoints;
}

QString materialIconName(uint32_t codePoint)
{
    // A linear search of the table; an unknown code point yields an empty name.
    for (const IconName &entry : kNames) {
        if (entry.codePoint == codePoint)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

QFont materialIconFont(qreal pixelSize)
{
    const LoadedFont &loaded = loadedFont();
    QFont font;
    // When loading failed, the default font is returned with only its size set.
    if (loaded.loaded) {
        font = QFont(loaded.family);
        // Never stand in another font for a missing glyph: a ligature name
        // must draw as its icon or not at all.
        font.setStyleStrategy(QFont::NoFontMerging);
    }
    // The pixel size is rounded and kept at 1 or more, since zero or negative sizes are not valid
    // for a font.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    return font;
}

bool materialIconFontLoaded()
{
    return loadedFont().loaded;
}

void paintMaterialIcon(QPainter &painter, const QRectF &box, uint32_t codePoint, qreal size,
                       const QColor &color)
{
    const QString name = materialIconName(codePoint);
    // Nothing is drawn for an unknown code point, a missing font or a non-positive size, because
    // drawing the name in another font would show the word instead.
    if (name.isEmpty() || !materialIconFontLoaded() || size <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(materialIconFont(size));
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, name);
    painter.restore();
}

QIcon materialQIcon(uint32_t codePoint, const QColor &color)
{
    return QIcon(new MaterialIconEngine(codePoint, color));
}

MaterialIcon::MaterialIcon(uint32_t codePoint, qreal size, QColor color, QWidget *parent)
    : QWidget(parent)
    , codePoint_(codePoint)
    , size_(size)
    , color_(color)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(MaterialIcon::sizeHint());
}

void MaterialIcon::setCodePoint(uint32_t codePoint)
{
    if (codePoint_ == codePoint)
        return;
    codePoint_ = codePoint;
    update();
}

void MaterialIcon::setIconSize(qreal size)
{
    size_ = size;
    // The widget is a fixed square of the icon size, so it is resized whenever the size changes.
    setFixedSize(sizeHint());
    update();
}

void MaterialIcon::setColor(const QColor &color)
{
    if (color_ == color)
        return;
    color_ = color;
    update();
}

QSize MaterialIcon::sizeHint() const
{
    // The side is rounded and negative sizes clamp to zero.
    const int side = qMax(0, qRound(size_));
    return {side, side};
}

void MaterialIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintMaterialIcon(painter, rect(), codePoint_, size_, color_);
}
