/*
 * Checks StandardMessageCodec and StandardMethodCodec byte for byte and for robustness. A value is
 * written as a one-byte tag followed by a little-endian payload. Sizes take one byte up to 253,
 * 254 plus a 16-bit size up to 65535, and 255 plus a 32-bit size beyond that. Eight-byte scalars
 * and typed number lists are zero-padded to their element size, counted from the start of the
 * whole message. Decoding must give back an equal value and reject malformed or truncated input
 * with a DecodeError, and the method codec frames calls and success or error envelopes using the
 * same value encoding.
 */
#include "codec/standard_codec.h"

#include <QtTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(EncodableValue)
Q_DECLARE_METATYPE(ByteBuffer)

namespace {

// Turns a space-separated hex string into a buffer; QByteArray::fromHex skips the spaces as
// invalid characters.
ByteBuffer hex(const char *text)
{
    ByteBuffer out;
    const QByteArray bytes = QByteArray::fromHex(QByteArray(text));
    out.assign(bytes.begin(), bytes.end());
    return out;
}

QByteArray toHex(const ByteBuffer &bytes)
{
    // Prints bytes as lowercase hex separated by spaces, the same form as the expected strings in
    // the tables.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex(' ');
}

EncodableValue mapOf(std::initializer_list<EncodableMap::Entry> entries)
{
    // Wraps entries in an EncodableMap so map rows read like literals; the entries keep the given
    // order.
    return EncodableValue(EncodableMap(entries));
}

// NaN never equals itself; compare the bits of doubles instead.
bool sameValue(const EncodableValue &a, const EncodableValue &b)
{
    if (a.is<double>() && b.is<double>()) {
        const double x = a.as<double>(), y = b.as<double>();
        // Comparing bytes makes NaN match NaN and keeps -0.0 apart from 0.0, which a plain double
        // comparison would treat as equal.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    // Any other kind falls back to EncodableValue's own equality.
    return a == b;
}

}  // namespace

class TestStandardCodec : public QObject {
    Q_OBJECT
private slots:
    // ---- the exact bytes ----
    void encodesExactBytes_data()
    {
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<QByteArray>("bytes");
        // Each value kind has its own one-byte tag, and null, true and false consist of the tag
        // alone.
        QTest::newRow("null") << EncodableValue() << QByteArray("00");
        QTest::newRow("true") << EncodableValue(true) << QByteArray("01");
        QTest::newRow("false") << EncodableValue(false) << QByteArray("02");
        // The int32 payload is little-endian and follows the tag with no padding.
        QTest::newRow("int32") << EncodableValue(int32_t(0x12345678)) << QByteArray("03 78 56 34 12");
        QTest::newRow("negative int32") << EncodableValue(int32_t(-1)) << QByteArray("03 ff ff ff ff");
        // An int64 that fits in 32 bits is written with the int32 tag and four bytes.
        QTest::newRow("small int64 as int32") << EncodableValue(int64_t(5)) << QByteArray("03 05 00 00 00");
        QTest::newRow("int64") << EncodableValue(int64_t(0x1234567890))
                               << QByteArray("04 90 78 56 34 12 00 00 00");
        // One below the int32 minimum no longer fits, so it takes the int64 tag and eight bytes.
        QTest::newRow("int32 min as int64")
            << EncodableValue(int64_t(std::numeric_limits<int32_t>::min()) - 1)
            << QByteArray("04 ff ff ff 7f ff ff ff ff");
        QTest::newRow("float64 aligned")
            << EncodableValue(1.0) << QByteArray("06 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f");
        // The size counts UTF-8 bytes, not characters, so these three characters take five bytes.
        QTest::newRow("string h☺w") << EncodableValue("h\u263Aw") << QByteArray("07 05 68 e2 98 ba 77");
        QTest::newRow("empty string") << EncodableValue("") << QByteArray("07 00");
        QTest::newRow("uint8 list") << EncodableValue(std::vector<uint8_t>{1, 2, 255})
                                    << QByteArray("08 03 01 02 ff");
        QTest::newRow("int32 list aligned") << EncodableValue(std::vector<int32_t>{1, -1})
                                            << QByteArray("09 02 00 00 01 00 00 00 ff ff ff ff");
        QTest::newRow("int64 list aligned") << EncodableValue(std::vector<int64_t>{2})
                                            << QByteArray("0a 01 00 00 00 00 00 00 02 00 00 00 00 00 00 00");
        QTest::newRow("float64 list aligned")
            << EncodableValue(std::vector<double>{-2.0})
            << QByteArray("0b 01 00 00 00 00 00 00 00 00 00 00 00 00 00 c0");
        QTest::newRow("float32 list aligned")
            << EncodableValue(std::vector<float>{1.0f}) << QByteArray("0e 01 00 00 00 00 80 3f");
        // A generic list is a count followed by each element encoded in full, tag included.
        QTest::newRow("list") << EncodableValue(EncodableList{EncodableValue(true), EncodableValue("a")})
                              << QByteArray("0c 02 01 07 01 61");
        QTest::newRow("map in insertion order") << mapOf({{"b", int32_t(1)}, {"a", EncodableValue()}})
                                                << QByteArray("0d 02 07 01 62 03 01 00 00 00 07 01 61 00");
    }
    void encodesExactBytes()
    {
        QFETCH(EncodableValue, value);
        QFETCH(QByteArray, bytes);
        QCOMPARE(toHex(StandardMessageCodec::encode(value)), bytes);
    }

    void encodesSizes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("253") << 253 << QByteArray("07 fd");
        // 254 no longer fits the one-byte form, so the marker 0xfe is followed by the size as 16
        // bits little-endian.
        QTest::newRow("254") << 254 << QByteArray("07 fe fe 00");
        QTest::newRow("65535") << 65535 << QByteArray("07 fe ff ff");
        // 65536 exceeds 16 bits and needs the marker 0xff with a 32-bit size.
        QTest::newRow("65536") << 65536 << QByteArray("07 ff 00 00 01 00");
    }
    void encodesSizes()
    {
        QFETCH(int, length);
        QFETCH(QByteArray, prefix);
        const EncodableValue value(std::string(length, 'x'));
        const ByteBuffer bytes = StandardMessageCodec::encode(value);
        const auto prefixBytes = hex(prefix.constData());
        // The encoding is exactly the size prefix plus one byte per character.
        QCOMPARE(bytes.size(), prefixBytes.size() + length);
        QVERIFY(std::equal(prefixBytes.begin(), prefixBytes.end(), bytes.begin()));
        // The long-form size also decodes back to an equal string.
        QVERIFY(StandardMessageCodec::decode(bytes) == value);
    }

    // Alignment is counted from the start of the message, not of the value.
    void alignsFloat64AfterOddOffsets_data()
    {
        QTest::addColumn<int>("prefixLength");
        for (int n : {0, 1, 2, 6, 7, 8})
            QTest::addRow("after a %d-byte string", n) << n;
    }
    void alignsFloat64AfterOddOffsets()
    {
        QFETCH(int, prefixLength);
        const EncodableValue value(
            EncodableList{EncodableValue(std::string(prefixLength, 'p')), EncodableValue(3.5)});
        const ByteBuffer bytes = StandardMessageCodec::encode(value);
        // list tag, count, string tag, size, text, float64 tag
        const std::size_t tagAt = 4 + prefixLength;
        // The float64 tag sits right after the prefix string's text.
        QCOMPARE(bytes[tagAt], uint8_t(6));
        // Rounds the first byte after the tag up to a multiple of 8; e.g. prefixLength 1 gives
        // tagAt 5 and valueAt (5+1+7)/8*8 = 8, and prefixLength 7 gives tagAt 11 and valueAt 16.
        const std::size_t valueAt = (tagAt + 1 + 7) / 8 * 8;
        QCOMPARE(bytes.size(), valueAt + 8);
        // Every padding byte between the tag and the double must be zero.
        for (std::size_t i = tagAt + 1; i < valueAt; ++i)
            QCOMPARE(bytes[i], uint8_t(0));
        double decoded;
        std::memcpy(&decoded, bytes.data() + valueAt, 8);
        // The double is read from the padded offset, not from right after the tag.
        QCOMPARE(decoded, 3.5);
        QVERIFY(StandardMessageCodec::decode(bytes) == value);
    }

    void ill_formedTextIsRepairedWhenEncoding()
    {
        const ByteBuffer bytes = StandardMessageCodec::encode(EncodableValue(std::string("a\xff", 2)));
        // The invalid byte 0xff is written as the three-byte replacement character, so the size
        // grows from 2 to 4.
        QCOMPARE(toHex(bytes), QByteArray("07 04 61 ef bf bd"));
    }

    // ---- round trips ----
    void roundTrips_data()
    {
        QTest::addColumn<EncodableValue>("value");
        QTest::newRow("null") << EncodableValue();
        QTest::newRow("true") << EncodableValue(true);
        QTest::newRow("false") << EncodableValue(false);
        QTest::newRow("int32 min") << EncodableValue(std::numeric_limits<int32_t>::min());
        QTest::newRow("int32 max") << EncodableValue(std::numeric_limits<int32_t>::max());
        QTest::newRow("int64 min") << EncodableValue(std::numeric_limits<int64_t>::min());
        QTest::newRow("int64 max") << EncodableValue(std::numeric_limits<int64_t>::max());
        QTest::newRow("double") << EncodableValue(-0.1);
        // -0.0, NaN and infinity count as round-tripped only through sameValue's bit comparison.
        QTest::newRow("negative zero") << EncodableValue(-0.0);
        QTest::newRow("nan") << EncodableValue(std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("infinity") << EncodableValue(std::numeric_limits<double>::infinity());
        QTest::newRow("string") << EncodableValue("vor.idevuzezuduzo.rov/ikev2service");
        QTest::newRow("4-byte UTF-8") << EncodableValue("\U0001F600 Zürich");
        // Sizes 253/254 and 65535/65536 sit on either side of each size-form boundary.
        QTest::newRow("string 253") << EncodableValue(std::string(253, 'a'));
        QTest::newRow("string 254") << EncodableValue(std::string(254, 'a'));
        QTest::newRow("string 65535") << EncodableValue(std::string(65535, 'a'));
        QTest::newRow("string 65536") << EncodableValue(std::string(65536, 'a'));
        QTest::newRow("uint8 list 65536") << EncodableValue(std::vector<uint8_t>(65536, 7));
        QTest::newRow("empty uint8 list") << EncodableValue(std::vector<uint8_t>{});
        QTest::newRow("int32 list") << EncodableValue(
            std::vector<int32_t>{0, -5, std::numeric_limits<int32_t>::max()});
        QTest::newRow("int64 list") << EncodableValue(
            std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 1});
        // 254 doubles need the 16-bit count form while their data must still be 8-aligned.
        QTest::newRow("float64 list 254") << EncodableValue(std::vector<double>(254, 0.25));
        QTest::newRow("float32 list") << EncodableValue(std::vector<float>{0.5f, -1e30f});
        QTest::newRow("empty float32 list") << EncodableValue(std::vector<float>{});
        QTest::newRow("list 253") << EncodableValue(EncodableList(253, EncodableValue(true)));
        QTest::newRow("list 254") << EncodableValue(EncodableList(254, EncodableValue(int32_t(1))));
        // 65536 elements need the 32-bit count form.
        QTest::newRow("list 65536") << EncodableValue(EncodableList(65536, EncodableValue()));
        QTest::newRow("empty list") << EncodableValue(EncodableList{});
        QTest::newRow("empty map") << EncodableValue(EncodableMap{});
        QTest::newRow("startVpn arguments")
            << mapOf({{"server", "de1.example.net"}, {"username", " "}, {"password", "p\u00e4ss"}});
        // Keys of different kinds, including null and a double, must survive as separate keys.
        QTest::newRow("map with mixed keys")
            << mapOf({{int32_t(1), "one"}, {EncodableValue(), true}, {2.5, EncodableList{}}});
        QTest::newRow("nested") << EncodableValue(
            EncodableList{mapOf({{"data", EncodableList{mapOf({{"name", "A"}, {"n", 1.5}})}}}),
                          EncodableValue(std::vector<double>{1, 2}), EncodableValue(int64_t(1) << 40)});
    }
    void roundTrips()
    {
        QFETCH(EncodableValue, value);
        const ByteBuffer bytes = StandardMessageCodec::encode(value);
        EncodableValue decoded = StandardMessageCodec::decode(bytes);
        // On failure the decoded value's text becomes the failure message.
        QVERIFY2(sameValue(decoded, value), decoded.toString().c_str());
    }

    void decodesLargeIntAsText()
    {
        // Tag 5 carries a number as text; it decodes to a plain string, so re-encoding gives the
        // string tag with the same payload.
        const auto value = StandardMessageCodec::decode(hex("05 03 31 32 33"));
        QVERIFY(value == EncodableValue("123"));
        QCOMPARE(toHex(StandardMessageCodec::encode(value)), QByteArray("07 03 31 32 33"));
    }

    void smallInt64IsReadAsInt32()
    {
        // An int64 payload holding -5 fits in 32 bits and is read back as int32 -5, matching how
        // encoding narrows such values.
        QVERIFY(StandardMessageCodec::decode(hex("04 fb ff ff ff ff ff ff ff")) ==
                EncodableValue(int32_t(-5)));
        // {0 (as int64): null, 0 (as int32): true} is one key.
        const auto map =
            StandardMessageCodec::decode(hex("0d 02 04 00 00 00 00 00 00 00 00 00 03 00 00 00 00 01"));
        // The int64 zero key becomes int32 zero, so the second entry replaces the first's value in
        // place.
        QVERIFY2(map == mapOf({{int32_t(0), true}}), map.toString().c_str());
    }

    void largeIntKeyMergesWithTheSameTextKey()
    {
        // {"": [], "": null} with the second key sent as an empty large int: one key, so the
        // decoded map re-encodes to the same bytes.
        const auto value = StandardMessageCodec::decode(hex("0d 02 07 00 0e 00 00 00 05 00 00"));
        QVERIFY2(value == mapOf({{"", EncodableValue()}}), value.toString().c_str());
        const ByteBuffer once = StandardMessageCodec::encode(value);
        // Once duplicate keys have merged, decoding then encoding gives the same bytes again.
        QCOMPARE(StandardMessageCodec::encode(StandardMessageCodec::decode(once)), once);
    }

    // Zero bytes decode to null rather than raising an error.
    void emptyMessageIsNull() { QVERIFY(StandardMessageCodec::decode(ByteBuffer{}).isNull()); }

    void repeatedMapKeyKeepsPlaceAndTakesLastValue()
    {
        // {"a": 1, "b": 2, "a": 3}
        const auto value = StandardMessageCodec::decode(
            hex("0d 03 07 01 61 03 01 00 00 00 07 01 62 03 02 00 00 00 07 01 61 03 03 00 00 00"));
        // The repeated key keeps its first position and takes the last value, as
        // EncodableMap::insert does.
        QVERIFY(value == mapOf({{"a", int32_t(3)}, {"b", int32_t(2)}}));
    }

    void acceptsLongSizeFormsForSmallSizes()
    {
        QVERIFY(StandardMessageCodec::decode(hex("07 fe 01 00 61")) == EncodableValue("a"));
        // Decoding accepts the 16-bit and 32-bit size forms even for a size of 1.
        QVERIFY(StandardMessageCodec::decode(hex("07 ff 01 00 00 00 61")) == EncodableValue("a"));
    }

    // ---- hostile bytes ----
    void rejectsMalformedMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown tag") << QByteArray("0f");
        QTest::newRow("tag 255") << QByteArray("ff");
        QTest::newRow("truncated int32") << QByteArray("03 01 02 03");
        QTest::newRow("truncated int64") << QByteArray("04 01 02 03 04 05 06 07");
        // A lone float64 needs seven padding bytes before its eight value bytes, so two bytes
        // after the tag are too few.
        QTest::newRow("float64 without padding") << QByteArray("06 00 00");
        QTest::newRow("float64 truncated") << QByteArray("06 00 00 00 00 00 00 00 00 00 f0");
        // Bytes left over after one complete value are an error.
        QTest::newRow("trailing byte") << QByteArray("00 00");
        QTest::newRow("trailing after string") << QByteArray("07 01 61 62");
        QTest::newRow("string size past end") << QByteArray("07 05 61");
        QTest::newRow("string 16-bit size truncated") << QByteArray("07 fe 01");
        // A 32-bit size far beyond the buffer must be refused, not read past the end.
        QTest::newRow("string 32-bit size past end") << QByteArray("07 ff ff ff ff ff 61");
        QTest::newRow("missing size") << QByteArray("07");
        // Decoding checks UTF-8 strictly. Stray continuation bytes, 0xff, overlong forms,
        // surrogates, code points past U+10FFFF and cut sequences are all refused, whereas
        // encoding repairs bad text.
        QTest::newRow("lone continuation byte") << QByteArray("07 01 80");
        QTest::newRow("invalid byte ff") << QByteArray("07 01 ff");
        QTest::newRow("overlong slash") << QByteArray("07 02 c0 af");
        QTest::newRow("overlong 3-byte") << QByteArray("07 03 e0 80 80");
        QTest::newRow("surrogate") << QByteArray("07 03 ed a0 80");
        QTest::newRow("past U+10FFFF") << QByteArray("07 04 f4 90 80 80");
        QTest::newRow("cut sequence") << QByteArray("07 02 e2 98");
        QTest::newRow("bad UTF-8 in large int") << QByteArray("05 01 ff");
        QTest::newRow("uint8 list past end") << QByteArray("08 04 01 02");
        // A count whose elements cannot fit in the remaining bytes is refused even though the
        // first element is present.
        QTest::newRow("int32 list huge count") << QByteArray("09 ff ff ff ff 7f 00 00 01 00 00 00");
        QTest::newRow("int64 list truncated") << QByteArray("0a 01 00 00 00 00 00 00 01 02");
        QTest::newRow("float32 list missing padding") << QByteArray("0e 01 00");
        // Counts far beyond the remaining bytes, for lists and for maps, must fail rather than
        // read past the end.
        QTest::newRow("list huge count") << QByteArray("0c ff ff ff ff ff 00");
        QTest::newRow("list missing element") << QByteArray("0c 02 00");
        QTest::newRow("map missing value") << QByteArray("0d 01 07 01 61");
        QTest::newRow("map huge count") << QByteArray("0d fe ff ff 00 00");
        QTest::newRow("list with unknown tag") << QByteArray("0c 01 2a");
        // 1000 nested one-element lists or maps exceed the decoder's depth limit, while 100 lists
        // still decode.
        QTest::newRow("absurd nesting") << QByteArray(QByteArray("0c 01").repeated(1000) + "00");
        QTest::newRow("absurd map nesting") << QByteArray(QByteArray("0d 01 00").repeated(1000) + "00");
    }
    void rejectsMalformedMessages()
    {
        QFETCH(QByteArray, bytes);
        const ByteBuffer message = hex(bytes.constData());
        try {
            StandardMessageCodec::decode(message);
            QFAIL("decoded without an error");
        } catch (const DecodeError &e) {
            // Each rejection must be a DecodeError whose text starts with the offset message; any
            // other exception type would escape the catch and fail the test.
            QVERIFY(QByteArray(e.what()).startsWith("Message corrupted at offset "));
        }
    }

    // Every cut of a valid message is refused cleanly.
    void rejectsEveryTruncation()
    {
        const ByteBuffer full = StandardMessageCodec::encode(EncodableValue(EncodableList{
            mapOf({{"name", "Zürich"}, {"ip", 1.5}}), EncodableValue(std::vector<int64_t>{1, 2}),
            EncodableValue(std::vector<float>{1.0f}), EncodableValue(int64_t(1) << 40)}));
        // Tries every proper prefix, from one byte up to one short of the full message; n starts
        // at 1 because an empty message decodes to null.
        for (std::size_t n = 1; n < full.size(); ++n)
            QVERIFY_THROWS_EXCEPTION(DecodeError, StandardMessageCodec::decode(ByteView(full.data(), n)));
    }

    void nestingJustWithinTheLimitDecodes()
    {
        QByteArray bytes = QByteArray("0c 01").repeated(100) + "00";
        EncodableValue value = StandardMessageCodec::decode(hex(bytes.constData()));
        // 100 levels of nesting are within the decoder's depth limit.
        QVERIFY(value.is<EncodableList>());
    }

    // ---- method codec ----
    void encodesMethodCalls_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("listen without arguments")
            << "listen" << EncodableValue() << QByteArray("07 06 6c 69 73 74 65 6e 00");
        QTest::newRow("stopVpn") << "stopVpn" << EncodableValue()
                                 << QByteArray("07 07 73 74 6f 70 56 70 6e 00");
        QTest::newRow("startVpn") << "startVpn"
                                  << mapOf({{"server", "s"}, {"username", "u"}, {"password", "p"}})
                                  << QByteArray("07 08 73 74 61 72 74 56 70 6e 0d 03"
                                                " 07 06 73 65 72 76 65 72 07 01 73"
                                                " 07 08 75 73 65 72 6e 61 6d 65 07 01 75"
                                                " 07 08 70 61 73 73 77 6f 72 64 07 01 70");
    }
    void encodesMethodCalls()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(QByteArray, bytes);
        // Each call is encoded, compared with the expected bytes, then decoded back to the same
        // name and arguments.
        const MethodCall call{method.toStdString(), arguments};
        const ByteBuffer encoded = StandardMethodCodec::encodeMethodCall(call);
        QCOMPARE(toHex(encoded), bytes);
        const MethodCall decoded = StandardMethodCodec::decodeMethodCall(encoded);
        QCOMPARE(decoded.method, call.method);
        QVERIFY(decoded.arguments == call.arguments);
    }

    void rejectsMalformedMethodCalls_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("name not a string") << QByteArray("03 01 00 00 00 00");
        // A name with no arguments value after it is incomplete, and any value after the arguments
        // is refused as trailing.
        QTest::newRow("no arguments") << QByteArray("07 01 61");
        QTest::newRow("trailing") << QByteArray("07 01 61 00 00");
    }
    void rejectsMalformedMethodCalls()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(DecodeError, StandardMethodCodec::decodeMethodCall(hex(bytes.constData())));
    }

    void encodesEnvelopes()
    {
        // A success envelope is a 0 byte followed by the encoded value.
        QCOMPARE(toHex(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue("ok"))),
                 QByteArray("00 07 02 6f 6b"));
        // The float64 in a success envelope is aligned from the envelope's start.
        QCOMPARE(toHex(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(1.0))),
                 QByteArray("00 06 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f"));
        // An error envelope is a 1 byte followed by the code, message and details values, and a
        // missing message is written as null.
        QCOMPARE(toHex(StandardMethodCodec::encodeErrorEnvelope("E", "m", EncodableValue())),
                 QByteArray("01 07 01 45 07 01 6d 00"));
        // Details may be any value, here int32 2.
        QCOMPARE(
            toHex(StandardMethodCodec::encodeErrorEnvelope("E", std::nullopt, EncodableValue(int32_t(2)))),
            QByteArray("01 07 01 45 00 03 02 00 00 00"));
    }

    void decodesEnvelopes()
    {
        // decodeEnvelope returns a variant holding either the success value or an ErrorEnvelope.
        auto success = StandardMethodCodec::decodeEnvelope(hex("00 07 0a 63 6f 6e 6e 65 63 74 69 6e 67"));
        QVERIFY(std::get<EncodableValue>(success) == EncodableValue("connecting"));

        auto error = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope(
            "VPN_ERROR", "Failed to save VPN configuration", EncodableValue("denied")));
        const auto &e = std::get<ErrorEnvelope>(error);
        QCOMPARE(e.code, std::string("VPN_ERROR"));
        QCOMPARE(e.message, std::optional<std::string>("Failed to save VPN configuration"));
        QVERIFY(e.details == EncodableValue("denied"));
        // Code, message and details with no fourth value give no stack trace.
        QVERIFY(!e.stackTrace);

        // A fourth value after the details is read as the stack trace when it is a string.
        auto withTrace = StandardMethodCodec::decodeEnvelope(hex("01 07 01 45 00 00 07 02 61 74"));
        const auto &t = std::get<ErrorEnvelope>(withTrace);
        QVERIFY(!t.message);
        QCOMPARE(t.stackTrace, std::optional<std::string>("at"));

        auto nullTrace = StandardMethodCodec::decodeEnvelope(hex("01 07 01 45 00 00 00"));
        // A null fourth value decodes to an empty stack trace.
        QVERIFY(!std::get<ErrorEnvelope>(nullTrace).stackTrace);
    }

    void rejectsMalformedEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray("");
        // Only kinds 0 and 1 are known.
        QTest::newRow("unknown kind") << QByteArray("02 00");
        QTest::newRow("success without value") << QByteArray("00");
        QTest::newRow("success with trailing") << QByteArray("00 00 00");
        // The code must be a string, the message a string or null, and a stack trace, when
        // present, a string or null.
        QTest::newRow("error code not a string") << QByteArray("01 03 01 00 00 00 00 00");
        QTest::newRow("error code null") << QByteArray("01 00 00 00");
        QTest::newRow("error message a number") << QByteArray("01 07 01 45 03 01 00 00 00 00");
        // The details value is required after the code and message.
        QTest::newRow("error without details") << QByteArray("01 07 01 45 00");
        QTest::newRow("stack trace a list") << QByteArray("01 07 01 45 00 00 0c 00");
        QTest::newRow("error with trailing") << QByteArray("01 07 01 45 00 00 00 00");
    }
    void rejectsMalformedEnvelopes()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(DecodeError, StandardMethodCodec::decodeEnvelope(hex(bytes.constData())));
    }
};

QTEST_GUILESS_MAIN(TestStandardCodec)
#include "tst_standard_codec.moc"
