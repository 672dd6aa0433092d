/*
 * Decodes the host's screen answers into ScreenDisplay values and rejects any other shape by
 * throwing Exception with a message that names the field. Each helper checks one level (a map, a
 * finite number, a text, a {width, height} map) and fails through malformed. fromValue reads the
 * fields in order, so the first bad one decides the message. getAllDisplays wants {"displays":
 * [...]}, and one bad entry fails the whole list.
 */
#include "screen_retriever/screen_retriever.h"

#include "async/exception.h"
#include "engine/application_channels.h"
#include "screen_retriever/screen_retriever_channel.h"

#include <cmath>

ScreenRetriever screenRetriever;

namespace {

[[noreturn]] void malformed(const std::string &what)
{
    throw Exception("Malformed display from the host: " + what);
}

const EncodableMap &mapOf(const EncodableValue &value, const std::string &what)
{
    const auto *map = value.getIf<EncodableMap>();
    if (!map)
        malformed(what + " is not a map");
    return *map;
}

double numberOf(const EncodableMap &map, const std::string &key)
{
    const EncodableValue *value = map.find(key);
    // A missing key and a non-number both become NaN, so a single isfinite check rejects them
    // along with infinite values.
    const double number = value ? value->toNumber().value_or(NAN) : NAN;
    if (!std::isfinite(number))
        malformed("\"" + key + "\" is not a number");
    return number;
}

QString textOf(const EncodableMap &map, const std::string &key)
{
    const EncodableValue *value = map.find(key);
    const auto *text = value ? value->getIf<std::string>() : nullptr;
    if (!text)
        malformed("\"" + key + "\" is not a text");
    return QString::fromStdString(*text);
}

QSizeF sizeOf(const EncodableMap &map, const std::string &key)
{
    const EncodableValue *value = map.find(key);
    // Missing and not-a-map give different messages: a display with no "size" gives "Malformed
    // display from the host: "size" is missing".
    if (!value)
        malformed("\"" + key + "\" is missing");
    const EncodableMap &size = mapOf(*value, "\"" + key + "\"");
    return {numberOf(size, "width"), numberOf(size, "height")};
}

}  // namespace

ScreenDisplay ScreenDisplay::fromValue(const EncodableValue &value)
{
    const EncodableMap &map = mapOf(value, "the display");
    ScreenDisplay display;
    display.id = textOf(map, "id");
    display.name = textOf(map, "name");
    display.size = sizeOf(map, "size");
    // The position is an {x, y} map, not a {width, height} one, so it is read here rather than by
    // sizeOf.
    const EncodableValue *position = map.find("visiblePosition");
    if (!position)
        malformed("\"visiblePosition\" is missing");
    const EncodableMap &point = mapOf(*position, "\"visiblePosition\"");
    display.visiblePosition = QPointF(numberOf(point, "x"), numberOf(point, "y"));
    display.visibleSize = sizeOf(map, "visibleSize");
    display.scaleFactor = numberOf(map, "scaleFactor");
    return display;
}

QCoro::Task<ScreenDisplay> ScreenRetriever::getPrimaryDisplay() const
{
    const MethodChannel channel(screen_retriever_channel::kName, messenger_);
    const EncodableValue answer = co_await channel.invokeMethod(screen_retriever_channel::kGetPrimaryDisplay);
    co_return ScreenDisplay::fromValue(answer);
}

QCoro::Task<QList<ScreenDisplay>> ScreenRetriever::getAllDisplays() const
{
    const MethodChannel channel(screen_retriever_channel::kName, messenger_);
    const EncodableValue answer = co_await channel.invokeMethod(screen_retriever_channel::kGetAllDisplays);
    const EncodableMap &map = mapOf(answer, "the answer");
    const EncodableValue *displays = map.find("displays");
    // A missing key and a value that is not a list fail the same way.
    const auto *list = displays ? displays->getIf<EncodableList>() : nullptr;
    if (!list)
        malformed("\"displays\" is not a list");
    QList<ScreenDisplay> result;
    // An empty list gives an empty result, not an error.
    for (const EncodableValue &display : *list)
        result.append(ScreenDisplay::fromValue(display));
    co_return result;
}
