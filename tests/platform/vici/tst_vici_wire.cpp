// The VICI encoder and decoder: known messages byte for byte, round trips, and
// hostile bytes from the socket.

#include "vici/wire.h"

#include <QTest>

namespace {

// Same helper as in the client test: one byte per value, zeros and 0xff included.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Turns a literal into std::string so that the row matches the column's type. Without it, the
// empty row would stream a const char*.
std::string str(const char *text)
{
    return text;
}

// Space-separated hex makes a failing QCOMPARE show which byte differs.
QByteArray hex(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size())).toHex(' ');
}

}  // namespace

// Both types are registered so that they can be data columns.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(ViciPacket)

class TstViciWire : public QObject {
    Q_OBJECT

private slots:
    void encodesKnownPackets_data();
    void encodesKnownPackets();
    void roundTripsBinaryValues();
    void rejectsHostileBytes_data();
    void rejectsHostileBytes();
    void rejectsUnencodable_data();
    void rejectsUnencodable();
    void segmentLength_data();
    void segmentLength();
    void lookupTakesFirstOfKind();
    void wipeClearsValues();
};

void TstViciWire::encodesKnownPackets_data()
{
    QTest::addColumn<ViciPacket>("packet");
    QTest::addColumn<std::string>("wire");

    // Layout of a named packet: a type byte, a one-byte name length, then the name. For a command
    // request the type byte is 0, so "stats" gives 0, 5, "stats".
    QTest::newRow("request without message")
        << ViciPacket{ViciPacketType::CommandRequest, "stats", {}} << (bytes({0, 5}) + "stats");

    // The capture charon's own tool produces for this credential.
    ViciMessage shared;
    // A key-value is 3, then the key length and key, then a two-byte value length and the value. A
    // list is 4 and its name, then each item as 5 with a two-byte length, closed by 6.
    shared.add("id", "eap-alice").add("type", "EAP").add("data", "s3cret pass").addList("owners", {"alice"});
    QTest::newRow("load-shared") << ViciPacket{ViciPacketType::CommandRequest, "load-shared", shared}
                                 << (bytes({0, 11}) + "load-shared" + bytes({3, 2}) + "id" + bytes({0, 9}) +
                                     "eap-alice" + bytes({3, 4}) + "type" + bytes({0, 3}) + "EAP" +
                                     bytes({3, 4}) + "data" + bytes({0, 11}) + "s3cret pass" + bytes({4, 6}) +
                                     "owners" + bytes({5, 0, 5}) + "alice" + bytes({6}));

    // A section opens with 1 and its name and closes with 2. The message ends in three 2s, which
    // close c, children and n in turn.
    ViciMessage nested;
    ViciMessage child;
    child.addList("remote_ts", {"0.0.0.0/0", "::/0"});
    ViciMessage children;
    children.addSection("c", child);
    ViciMessage conn;
    conn.add("version", "2").addSection("children", children);
    nested.addSection("n", conn);
    QTest::newRow("nested sections") << ViciPacket{ViciPacketType::CommandRequest, "load-conn", nested}
                                     << (bytes({0, 9}) + "load-conn" + bytes({1, 1}) + "n" + bytes({3, 7}) +
                                         "version" + bytes({0, 1}) + "2" + bytes({1, 8}) + "children" +
                                         bytes({1, 1}) + "c" + bytes({4, 9}) + "remote_ts" +
                                         bytes({5, 0, 9}) + "0.0.0.0/0" + bytes({5, 0, 4}) + "::/0" +
                                         bytes({6, 2, 2, 2}));

    ViciMessage up;
    up.add("up", "yes").addSection("vpn", ViciMessage().add("uniqueid", "7"));
    QTest::newRow("event") << ViciPacket{ViciPacketType::Event, "ike-updown", up}
                           << (bytes({7, 10}) + "ike-updown" + bytes({3, 2}) + "up" + bytes({0, 3}) + "yes" +
                               bytes({1, 3}) + "vpn" + bytes({3, 8}) + "uniqueid" + bytes({0, 1}) + "7" +
                               bytes({2}));

    // A response, type 1, has no name. An empty list is only its opening 4 and name, followed by
    // the closing 6.
    QTest::newRow("empty list") << ViciPacket{ViciPacketType::CommandResponse,
                                              {},
                                              ViciMessage().addList("l", {})}
                                << bytes({1, 4, 1, 'l', 6});
    QTest::newRow("empty value") << ViciPacket{ViciPacketType::CommandResponse,
                                               {},
                                               ViciMessage().add("k", "")}
                                 << bytes({1, 3, 1, 'k', 0, 0});
    // Register and unregister carry a name but no message. Confirm and the two unknown answers are
    // a single type byte each.
    QTest::newRow("register") << ViciPacket{ViciPacketType::EventRegister, "child-updown", {}}
                              << (bytes({3, 12}) + "child-updown");
    QTest::newRow("unregister") << ViciPacket{ViciPacketType::EventUnregister, "log", {}}
                                << (bytes({4, 3}) + "log");
    QTest::newRow("confirm") << ViciPacket{ViciPacketType::EventConfirm, {}, {}} << bytes({5});
    QTest::newRow("unknown command") << ViciPacket{ViciPacketType::CommandUnknown, {}, {}} << bytes({2});
    QTest::newRow("unknown event") << ViciPacket{ViciPacketType::EventUnknown, {}, {}} << bytes({6});
}

void TstViciWire::encodesKnownPackets()
{
    QFETCH(ViciPacket, packet);
    QFETCH(std::string, wire);

    // Three checks run on each row: the bytes match exactly, decoding gives back the same packet,
    // and the segment is the four-byte length followed by the same bytes.
    QCOMPARE(hex(ViciWire::encodePacket(packet)), hex(wire));
    QVERIFY(ViciWire::decodePacket(wire) == packet);

    const std::string segment = ViciWire::encodeSegment(packet);
    QCOMPARE(ViciWire::decodeSegmentLength(std::string_view(segment).substr(0, 4)), wire.size());
    QCOMPARE(hex(segment.substr(4)), hex(wire));
}

void TstViciWire::roundTripsBinaryValues()
{
    // Covers all 256 byte values, a value of 65535 bytes (the most a two-byte length holds), an
    // empty list item and a key name that is not text.
    std::string binary;
    for (int i = 0; i < 256; ++i)
        binary.push_back(static_cast<char>(i));
    const std::string big(65535, 'x');
    ViciMessage message;
    message.add("binary", binary).add("big", big).addList("items", {binary, "", big});
    message.add("\x01\xff", "name bytes are not text");

    const ViciMessage decoded = ViciWire::decodeMessage(ViciWire::encodeMessage(message));
    QVERIFY(decoded == message);
    QCOMPARE(*decoded.value("binary"), binary);
    QCOMPARE(decoded.list("items")->size(), 3u);
}

void TstViciWire::rejectsHostileBytes_data()
{
    QTest::addColumn<std::string>("packet");
    QTest::addColumn<QString>("error");

    // Each row is a packet the decoder must refuse with a ViciError whose text contains the row's
    // phrase.
    QTest::newRow("empty packet") << str("") << "truncated in packet type";
    QTest::newRow("unknown packet type") << bytes({8}) << "packet type 8 is unknown";
    QTest::newRow("packet type 255") << bytes({255, 0}) << "packet type 255 is unknown";
    QTest::newRow("name missing") << bytes({7}) << "truncated in packet name";
    QTest::newRow("empty name") << bytes({7, 0}) << "empty packet name";
    QTest::newRow("name cut short") << (bytes({0, 10}) + "abc") << "truncated in packet name";
    QTest::newRow("bytes after confirm") << bytes({5, 1}) << "unexpected bytes";
    QTest::newRow("bytes after unknown") << bytes({2, 3, 1, 'k'}) << "unexpected bytes";
    QTest::newRow("unknown element type") << bytes({1, 9}) << "unknown element type 9";
    QTest::newRow("element type 0") << bytes({1, 0}) << "unknown element type 0";
    QTest::newRow("key without name") << bytes({1, 3}) << "truncated in key name";
    QTest::newRow("key name cut short") << bytes({1, 3, 5, 'a'}) << "truncated in key name";
    QTest::newRow("value length cut short") << bytes({1, 3, 1, 'k', 0}) << "truncated in value";
    QTest::newRow("value cut short") << bytes({1, 3, 1, 'k', 0, 4, 'a', 'b'}) << "truncated in value";
    // The value length 0xffff runs past the end, so the decoder must report truncation rather than
    // read beyond the buffer.
    QTest::newRow("value length beyond end") << bytes({1, 3, 1, 'k', 0xff, 0xff}) << "truncated in value";
    // Section s opens and holds a key, but no 2 closes it before the packet ends.
    QTest::newRow("section never ends") << bytes({1, 1, 1, 's', 3, 1, 'k', 0, 0}) << "truncated in section";
    QTest::newRow("section end at top") << bytes({1, 2}) << "section end without a section";
    // The second 2 closes a section that was never opened.
    QTest::newRow("extra section end") << bytes({1, 1, 1, 's', 2, 2}) << "section end without a section";
    QTest::newRow("list never ends") << bytes({1, 4, 1, 'l', 5, 0, 1, 'a'}) << "truncated in list";
    QTest::newRow("list item cut short") << bytes({1, 4, 1, 'l', 5, 0, 3, 'a'}) << "truncated in list item";
    // Inside a list only items (5) and the list end (6) are allowed. The error names the type of
    // the stray element.
    QTest::newRow("key inside list") << bytes({1, 4, 1, 'l', 3, 1, 'k', 0, 0, 6})
                                     << "list holds element type 3";
    QTest::newRow("list inside list")
        << bytes({1, 4, 1, 'l', 4, 1, 'm', 6, 6}) << "list holds element type 4";
    QTest::newRow("section inside list")
        << bytes({1, 4, 1, 'l', 1, 1, 's', 2, 6}) << "list holds element type 1";
    QTest::newRow("item outside list") << bytes({1, 5, 0, 0}) << "list element outside a list";
    QTest::newRow("list end outside list") << bytes({1, 6}) << "list element outside a list";

    // There are 100000 section opens and no closes. The expected error is the depth one, not
    // truncation, so depth is checked as each section opens.
    std::string deep = bytes({1});
    for (int i = 0; i < 100000; ++i)
        deep += bytes({1, 1, 's'});
    QTest::newRow("sections nested deeply") << deep << "nested too deeply";
    // One byte over the segment limit; the size error comes before any element is read.
    QTest::newRow("oversize packet") << std::string(ViciWire::maxSegmentSize + 1, '\1')
                                     << "larger than 512 KiB";
}

void TstViciWire::rejectsHostileBytes()
{
    QFETCH(std::string, packet);
    QFETCH(QString, error);
    // Any exception other than ViciError escapes to QTest, which counts as a failure.
    try {
        ViciWire::decodePacket(packet);
        QFAIL("decoded without an error");
    } catch (const ViciError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
}

void TstViciWire::rejectsUnencodable_data()
{
    QTest::addColumn<ViciPacket>("packet");
    QTest::addColumn<QString>("error");

    // 65536 is one over what a two-byte value or item length holds. In the rows below, 256 is one
    // over a one-byte name or key length.
    QTest::newRow("value too long") << ViciPacket{ViciPacketType::CommandRequest, "c",
                                                  ViciMessage().add("k", std::string(65536, 'x'))}
                                    << "longer than 65535";
    QTest::newRow("item too long") << ViciPacket{ViciPacketType::CommandRequest, "c",
                                                 ViciMessage().addList("k", {std::string(65536, 'x')})}
                                   << "longer than 65535";
    QTest::newRow("name too long") << ViciPacket{ViciPacketType::CommandRequest, std::string(256, 'c'), {}}
                                   << "longer than 255";
    QTest::newRow("key too long") << ViciPacket{ViciPacketType::CommandRequest, "c",
                                                ViciMessage().add(std::string(256, 'k'), "")}
                                  << "longer than 255";
    QTest::newRow("empty command") << ViciPacket{ViciPacketType::CommandRequest, "", {}} << "name is empty";
    QTest::newRow("name on confirm") << ViciPacket{ViciPacketType::EventConfirm, "x", {}} << "has no name";
    QTest::newRow("message on register")
        << ViciPacket{ViciPacketType::EventRegister, "x", ViciMessage().add("k", "v")} << "has no message";
    QTest::newRow("unknown type") << ViciPacket{static_cast<ViciPacketType>(9), "", {}} << "unknown";

    // Nine values of 65535 bytes come to 589815 bytes before overhead, past 524288 (512 KiB),
    // although each value alone fits.
    ViciMessage many;
    for (int i = 0; i < 9; ++i)
        many.add("k", std::string(65535, 'x'));
    QTest::newRow("packet too large")
        << ViciPacket{ViciPacketType::CommandRequest, "c", many} << "larger than 512 KiB";
    // Each pass wraps the previous message in a new section, ending two levels past
    // maxSectionDepth.
    ViciMessage deep;
    for (int i = 0; i < ViciWire::maxSectionDepth + 2; ++i) {
        ViciMessage outer;
        outer.addSection("s", deep);
        deep = outer;
    }
    QTest::newRow("too deep") << ViciPacket{ViciPacketType::CommandRequest, "c", deep} << "nested too deeply";
}

void TstViciWire::rejectsUnencodable()
{
    QFETCH(ViciPacket, packet);
    QFETCH(QString, error);
    // Both entry points must refuse; the message text is checked on the segment path.
    QVERIFY_THROWS_EXCEPTION(ViciError, ViciWire::encodePacket(packet));
    try {
        ViciWire::encodeSegment(packet);
        QFAIL("encoded without an error");
    } catch (const ViciError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
}

void TstViciWire::segmentLength_data()
{
    QTest::addColumn<std::string>("prefix");
    // Lengths are big-endian. {0, 8, 0, 0} is 524288, exactly 512 KiB and still accepted; one
    // more, zero, or a prefix of only three bytes throws.
    QTest::addColumn<qsizetype>("length");  // -1: an error

    QTest::newRow("one") << bytes({0, 0, 0, 1}) << qsizetype(1);
    QTest::newRow("largest") << bytes({0, 8, 0, 0}) << qsizetype(512 * 1024);
    QTest::newRow("zero") << bytes({0, 0, 0, 0}) << qsizetype(-1);
    QTest::newRow("one over") << bytes({0, 8, 0, 1}) << qsizetype(-1);
    QTest::newRow("huge") << bytes({0xff, 0xff, 0xff, 0xff}) << qsizetype(-1);
    QTest::newRow("short") << bytes({0, 0, 1}) << qsizetype(-1);
}

void TstViciWire::segmentLength()
{
    QFETCH(std::string, prefix);
    QFETCH(qsizetype, length);
    if (length < 0)
        QVERIFY_THROWS_EXCEPTION(ViciError, ViciWire::decodeSegmentLength(prefix));
    else
        QCOMPARE(qsizetype(ViciWire::decodeSegmentLength(prefix)), length);
}

// Each accessor takes the first entry of its own kind under a key, skipping entries of other
// kinds. That is why the leading list does not hide the value "first".
void TstViciWire::lookupTakesFirstOfKind()
{
    ViciMessage message;
    message.addList("k", {"a"})
        .add("k", "first")
        .add("k", "second")
        .addSection("k", ViciMessage().add("x", "1"));
    QCOMPARE(*message.value("k"), "first");
    QCOMPARE(message.list("k")->front(), "a");
    QCOMPARE(*message.section("k")->value("x"), "1");
    QVERIFY(!message.value("missing"));
    QVERIFY(!message.section("x"));
    // isYes is true only for the value "yes", and "no" gives false.
    QVERIFY(!ViciMessage().add("up", "no").isYes("up"));
    QVERIFY(ViciMessage().add("up", "yes").isYes("up"));
}

void TstViciWire::wipeClearsValues()
{
    ViciMessage message;
    message.add("data", "secret").addList("owners", {"alice"});
    // After wipe the message holds no entries; only emptiness is checked.
    message.wipe();
    QVERIFY(message.isEmpty());
}

QTEST_GUILESS_MAIN(TstViciWire)
#include "tst_vici_wire.moc"
