/*
 * Reads a JSON interface description, an optional delegate class name and a list of windows, into
 * an NSInterfaceFile, then builds live objects from it through NSClassRegistry. Parsing is strict:
 * any unknown key, wrong type or out-of-range number throws NSInterfaceFileError with a path such
 * as "windows[2].contentRect" naming the place. instantiate checks every class name before making
 * anything, then makes the delegate and the windows, calls awakeFromNib on each window, and only
 * after that orders the visible ones front. NSInterfaceObjects owns what was made and deletes the
 * windows, newest first, before the delegate.
 */
#include "appkit/interface_file.h"

#include "appkit/class_registry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace {

// Far beyond any real screen, small enough to round into an int safely.
constexpr double kMaxCoordinate = 100000;

// Every parse and instantiation error leaves through here as NSInterfaceFileError, with the reason
// as its message.
[[noreturn]] void fail(const QString &reason)
{
    throw NSInterfaceFileError(reason.toStdString());
}

// The first key not in the list ends parsing, so a misspelt key such as "tilte" is an error rather
// than silently ignored.
void rejectUnknownKeys(const QJsonObject &object, std::initializer_list<const char *> known,
                       const QString &where)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char *k : known)
            found = found || it.key() == QLatin1String(k);
        if (!found)
            fail(QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key()));
    }
}

// A missing key reads as undefined, so an absent key, a non-text value and "" all fail with the
// same message.
QString requiredString(const QJsonObject &object, const char *key, const QString &where)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty())
        fail(QStringLiteral("%1: \"%2\" must be a non-empty text").arg(where, QLatin1String(key)));
    return v.toString();
}

// Only an absent key gives the fallback; a key present as null or 1 fails.
bool optionalBool(const QJsonObject &object, const char *key, bool fallback, const QString &where)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    if (!v.isBool())
        fail(QStringLiteral("%1: \"%2\" must be true or false").arg(where, QLatin1String(key)));
    return v.toBool();
}

// x and y may be negative but must lie within ±100000; width and height must be above zero and at
// most 100000. For example, width 0 fails and x -250 passes.
double coordinate(const QJsonObject &rect, const char *key, bool isExtent, const QString &where)
{
    const QJsonValue v = rect.value(QLatin1String(key));
    if (!v.isDouble())
        fail(QStringLiteral("%1: \"%2\" must be a number").arg(where, QLatin1String(key)));
    const double d = v.toDouble();
    const bool ok =
        std::isfinite(d) && (isExtent ? d > 0 && d <= kMaxCoordinate : std::fabs(d) <= kMaxCoordinate);
    if (!ok)
        fail(QStringLiteral("%1: \"%2\" is out of range").arg(where, QLatin1String(key)));
    return d;
}

// All four keys are required: a missing one reads as undefined and fails as "must be a number".
NSRect parseRect(const QJsonValue &value, const QString &where)
{
    if (!value.isObject())
        fail(QStringLiteral("%1 must be an object with x, y, width and height").arg(where));
    const QJsonObject rect = value.toObject();
    rejectUnknownKeys(rect, {"x", "y", "width", "height"}, where);
    return NSMakeRect(coordinate(rect, "x", false, where), coordinate(rect, "y", false, where),
                      coordinate(rect, "width", true, where), coordinate(rect, "height", true, where));
}

NSWindowStyleMask parseStyleMask(const QJsonValue &value, const QString &where)
{
    static const std::pair<const char *, NSWindowStyleMask> names[] = {
        {"borderless", NSWindowStyleMaskBorderless},
        {"titled", NSWindowStyleMaskTitled},
        {"closable", NSWindowStyleMaskClosable},
        {"miniaturizable", NSWindowStyleMaskMiniaturizable},
        {"resizable", NSWindowStyleMaskResizable},
        {"fullSizeContentView", NSWindowStyleMaskFullSizeContentView},
    };
    if (!value.isArray())
        fail(QStringLiteral("%1 must be a list of style names").arg(where));
    // Starts from the borderless mask, so an empty list gives it; each listed name ORs its bit in,
    // so repeating a name adds nothing.
    NSWindowStyleMask mask = NSWindowStyleMaskBorderless;
    for (const QJsonValue item : value.toArray()) {
        // A non-text item converts to an empty string, matches no name, and fails as unknown style
        // shown as "?".
        const QString name = item.toString();
        bool found = false;
        for (const auto &[n, bit] : names) {
            if (name == QLatin1String(n)) {
                mask |= bit;
                found = true;
            }
        }
        if (!found)
            fail(QStringLiteral("%1: unknown style \"%2\"")
                     .arg(where, item.isString() ? name : QStringLiteral("?")));
    }
    return mask;
}

NSBackingStoreType parseBacking(const QJsonValue &value, const QString &where)
{
    // A non-text value converts to an empty string and falls through to the error.
    const QString name = value.toString();
    if (name == QLatin1String("buffered"))
        return NSBackingStoreBuffered;
    if (name == QLatin1String("retained"))
        return NSBackingStoreRetained;
    if (name == QLatin1String("nonretained"))
        return NSBackingStoreNonretained;
    // fail is [[noreturn]], so no return statement is needed after it.
    fail(QStringLiteral("%1 must be \"buffered\", \"retained\" or \"nonretained\"").arg(where));
}

NSInterfaceWindow parseWindow(const QJsonValue &value, const QString &where)
{
    if (!value.isObject())
        fail(QStringLiteral("%1 must be an object").arg(where));
    const QJsonObject object = value.toObject();
    rejectUnknownKeys(
        object, {"class", "title", "contentRect", "styleMask", "backing", "defer", "visibleAtLaunch"}, where);
    NSInterfaceWindow window;
    window.className = requiredString(object, "class", where).toStdString();
    // contentRect is required: when it is absent, parseRect receives undefined and fails as not an
    // object.
    window.contentRect =
        parseRect(object.value(QLatin1String("contentRect")), where + QStringLiteral(".contentRect"));
    if (object.contains(QLatin1String("title"))) {
        const QJsonValue title = object.value(QLatin1String("title"));
        if (!title.isString())
            fail(QStringLiteral("%1: \"title\" must be a text").arg(where));
        window.title = title.toString();
    }
    // An absent styleMask, backing, defer or visibleAtLaunch keeps the value a default
    // NSInterfaceWindow already holds.
    if (object.contains(QLatin1String("styleMask")))
        window.styleMask =
            parseStyleMask(object.value(QLatin1String("styleMask")), where + QStringLiteral(".styleMask"));
    if (object.contains(QLatin1String("backing")))
        window.backing =
            parseBacking(object.value(QLatin1String("backing")), where + QStringLiteral(".backing"));
    // Passing the current field as the fallback keeps that default when the key is absent.
    window.defer = optionalBool(object, "defer", window.defer, where);
    window.visibleAtLaunch = optionalBool(object, "visibleAtLaunch", window.visibleAtLaunch, where);
    return window;
}

}  // namespace

NSInterfaceFile NSInterfaceFile::parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("not valid JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    if (!document.isObject())
        fail(QStringLiteral("the top level must be an object"));
    const QJsonObject top = document.object();
    const QString where = QStringLiteral("interface file");
    // Both top-level keys are optional: {} parses to a file with no delegate and no windows.
    rejectUnknownKeys(top, {"delegate", "windows"}, where);

    NSInterfaceFile file;
    if (top.contains(QLatin1String("delegate")))
        file.delegateClass = requiredString(top, "delegate", where).toStdString();
    const QJsonValue windows = top.value(QLatin1String("windows"));
    if (!windows.isUndefined()) {
        if (!windows.isArray())
            fail(QStringLiteral("\"windows\" must be a list"));
        const QJsonArray list = windows.toArray();
        for (qsizetype i = 0; i < list.size(); ++i)
            file.windows.push_back(parseWindow(list.at(i), QStringLiteral("windows[%1]").arg(i)));
    }
    return file;
}

NSInterfaceFile NSInterfaceFile::load(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the interface file %1: %2").arg(path, f.errorString()));
    // Re-throws any parse error with the file path in front, e.g. "ui.json: windows[1]: ...".
    try {
        return parse(f.readAll());
    } catch (const NSInterfaceFileError &e) {
        fail(QStringLiteral("%1: %2").arg(path, QString::fromStdString(e.what())));
    }
}

NSInterfaceObjects NSInterfaceObjects::instantiate(const NSInterfaceFile &file)
{
    auto requireKind = [](const std::string &name, NSClassRegistry::Kind kind, const char *what) {
        const auto found = NSClassRegistry::kindOf(name);
        if (!found)
            fail(QStringLiteral("unknown class \"%1\"").arg(QString::fromStdString(name)));
        if (*found != kind)
            fail(QStringLiteral("class \"%1\" is not %2")
                     .arg(QString::fromStdString(name), QLatin1String(what)));
    };
    // Every class name is checked before any object is made, so an unknown or wrong-kind class
    // fails with nothing built yet.
    if (!file.delegateClass.empty())
        requireKind(file.delegateClass, NSClassRegistry::Kind::ApplicationDelegate,
                    "an application delegate");
    for (const NSInterfaceWindow &w : file.windows)
        requireKind(w.className, NSClassRegistry::Kind::Window, "a window");

    NSInterfaceObjects objects;
    if (!file.delegateClass.empty())
        objects.delegate_ = NSClassRegistry::makeDelegate(file.delegateClass);
    for (const NSInterfaceWindow &w : file.windows) {
        // initWithContentRect may return the allocated object, a different one, or null; when the
        // result differs, the allocated object is deleted here.
        NSWindow *allocated = NSClassRegistry::makeWindow(w.className);
        NSWindow *window = allocated->initWithContentRect(w.contentRect, w.styleMask, w.backing, w.defer);
        if (window != allocated)
            delete allocated;
        // Throwing here unwinds through objects, whose destructor releases the delegate and the
        // windows made so far.
        if (!window)
            fail(QStringLiteral("the initializer of class \"%1\" failed")
                     .arg(QString::fromStdString(w.className)));
        window->setTitle(w.title);
        objects.windows_.emplace_back(window);
    }
    // awakeFromNib runs only after the delegate and every window exist.
    for (NSWindow *window : objects.windows())
        window->awakeFromNib();
    // Indexing windows_ by i relies on the loop above adding exactly one entry per file window, in
    // file order; showing starts only after every awakeFromNib has run.
    for (std::size_t i = 0; i < file.windows.size(); ++i) {
        if (file.windows[i].visibleAtLaunch && objects.windows_[i])
            objects.windows_[i]->orderFrontAtLaunch();
    }
    return objects;
}

NSInterfaceObjects &NSInterfaceObjects::operator=(NSInterfaceObjects &&other) noexcept
{
    // Guards against self-move: without it, release would destroy the very objects meant to be
    // kept.
    if (this != &other) {
        // Destroys what this object holds now before taking over the other's objects.
        release();
        delegate_ = std::move(other.delegate_);
        windows_ = std::move(other.windows_);
    }
    return *this;
}

NSInterfaceObjects::~NSInterfaceObjects()
{
    release();
}

void NSInterfaceObjects::release()
{
    // Windows before the delegate, last made first.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        delete it->data();
    windows_.clear();
    delegate_.reset();
}

std::vector<NSWindow *> NSInterfaceObjects::windows() const
{
    // Skips null entries, so the result lists only live windows, in creation order.
    std::vector<NSWindow *> alive;
    for (const auto &w : windows_) {
        if (w)
            alive.push_back(w.data());
    }
    return alive;
}
