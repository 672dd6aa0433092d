/*
 * Resolves two-letter country codes to flag pictures packaged as Qt resources and paints them into
 * a box, either stretched or fitted at 4:3. Lookups go through a process-wide cache that also
 * remembers codes with no usable picture, so each code is probed on disk at most once. The static
 * helpers normalizedCode, flagRect and paint serve any painter, and the CountryFlag widget wraps
 * them, deciding at construction whether it has a flag to show.
 */
#include "material/country_flag.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

namespace {

// A flag is a flattened SVG, or a PNG where the SVG needs clipping or masks
// that Qt's SVG renderer would ignore (the build decides which).
struct FlagPicture {
    std::shared_ptr<QSvgRenderer> svg;
    QImage image;
    // Usable when either the SVG parsed or the PNG loaded; an entry with neither is kept in the
    // cache as a remembered miss.
    bool valid() const { return (svg && svg->isValid()) || !image.isNull(); }
};

QString resourceBase(const QString &code)
{
    return QStringLiteral(":/flags/") + code;
}

const FlagPicture *flagPicture(const QString &code)
{
    // A miss is cached too, so later calls for an unknown code return nullptr without checking the
    // resources again.
    static QHash<QString, FlagPicture> cache;
    auto it = cache.constFind(code);
    if (it != cache.constEnd())
        return it->valid() ? &*it : nullptr;

    FlagPicture picture;
    const QString base = resourceBase(code);
    // The SVG is tried first; the PNG is loaded only when no SVG resource exists for the code.
    if (QFile::exists(base + QStringLiteral(".svg")))
        picture.svg = std::make_shared<QSvgRenderer>(base + QStringLiteral(".svg"));
    else if (QFile::exists(base + QStringLiteral(".png")))
        picture.image = QImage(base + QStringLiteral(".png"));
    it = cache.insert(code, picture);
    return it->valid() ? &*it : nullptr;
}

}  // namespace

// Accepts exactly two ASCII letters in either case and lowercases them, so "DE" and "de" both give
// "de"; any other length, a digit or a non-ASCII letter gives an empty string, as does a
// well-formed code with no picture.
QString CountryFlag::normalizedCode(const QString &countryCode)
{
    if (countryCode.size() != 2)
        return {};
    QString code;
    for (QChar c : countryCode) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            code += QChar(u - u'A' + u'a');
        else if (u >= u'a' && u <= u'z')
            code += c;
        else
            return {};
    }
    return flagPicture(code) ? code : QString();
}

bool CountryFlag::hasFlag(const QString &countryCode)
{
    return !normalizedCode(countryCode).isEmpty();
}

// Any fit other than fill keeps 4:3 and centres the result. Example: a 100×50 box first tries
// 100×75, which is too tall, so it becomes 66.7×50 placed at x = 16.7.
QRectF CountryFlag::flagRect(const QRectF &box, BoxFit fit)
{
    if (fit == BoxFit::fill || box.isEmpty())
        return box;
    constexpr qreal aspect = 4.0 / 3.0;
    QSizeF size(box.width(), box.width() / aspect);
    if (size.height() > box.height())
        size = QSizeF(box.height() * aspect, box.height());
    return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                  size.height());
}

// Returns false only for an unknown code; a known code with an empty target returns true without
// drawing anything.
bool CountryFlag::paint(QPainter &painter, const QRectF &box, const QString &countryCode, BoxFit fit)
{
    const QString code = normalizedCode(countryCode);
    if (code.isEmpty())
        return false;
    // Cannot be null here, because normalizedCode only returns a code whose cached picture is
    // valid.
    const FlagPicture *picture = flagPicture(code);
    const QRectF target = flagRect(box, fit);
    if (target.isEmpty())
        return true;
    painter.save();
    // Intersecting with the existing clip keeps the flag inside the target without widening any
    // clip the caller already set.
    painter.setClipRect(target, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (picture->svg) {
        // The pictures are 4:3; fill stretches them to the box.
        picture->svg->setAspectRatioMode(Qt::IgnoreAspectRatio);
        picture->svg->render(&painter, target);
    } else {
        painter.drawImage(target, picture->image);
    }
    painter.restore();
    return true;
}

CountryFlag::CountryFlag(const QString &countryCode, qreal height, qreal width, BoxFit fit, QWidget *parent)
    : QWidget(parent)
    , code_(countryCode)
    , height_(height)
    , width_(width)
    , fit_(fit)
    , known_(hasFlag(countryCode))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(CountryFlag::sizeHint());
}

QSize CountryFlag::sizeHint() const
{
    if (!known_)
        return {0, 0};
    // Rounds the requested size and clamps negative values to zero.
    return {qMax(0, qRound(width_)), qMax(0, qRound(height_))};
}

void CountryFlag::paintEvent(QPaintEvent *)
{
    if (!known_)
        return;
    QPainter painter(this);
    paint(painter, rect(), code_, fit_);
}
