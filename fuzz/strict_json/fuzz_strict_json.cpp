// Any bytes into the strict JSON reader, read two ways: every value taken
// (texts unescaped, keys read) and every value passed over. Each either reads
// the whole text or throws FormatException, and both agree on which.

#include "services/format_exception.h"
#include "services/strict_json_reader.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void take(StrictJsonReader &reader)
{
    switch (reader.peek()) {
    case JsonKind::object: {
        reader.enterObject();
        std::string_view key;
        while (reader.nextKey(key))
            take(reader);
        return;
    }
    case JsonKind::list:
        reader.enterArray();
        while (reader.nextElement())
            take(reader);
        return;
    case JsonKind::text:
        (void)reader.readText();
        return;
    default:
        reader.skipValue();
        return;
    }
}

bool reads(const QByteArray &text, bool takeAll)
{
    try {
        StrictJsonReader reader(text);
        if (takeAll)
            take(reader);
        else
            reader.skipValue();
        reader.finish();
        return true;
    } catch (const FormatException &) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    // The reader takes valid UTF-8 only; its callers check that first.
    if (!text.isValidUtf8())
        return 0;
    if (reads(text, true) != reads(text, false))
        std::abort();
    return 0;
}
