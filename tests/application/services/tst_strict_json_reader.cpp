// The strict JSON reader: which texts are JSON, what its texts and keys read
// as, and that what a caller passes over is checked all the same.

#include "services/format_exception.h"
#include "services/strict_json_reader.h"

#include <QtTest>

namespace {

// Reads the whole text as one value, passing over everything.
void check(const QByteArray &text)
{
    // skipValue consumes exactly one value, so finish is the step that refuses anything but white
    // space after it, which is what the "text after the value" row depends on.
    StrictJsonReader reader(text);
    reader.skipValue();
    reader.finish();
}

// Opens and closes the same number of lists, so nested(2) is "[[]]". The rows at 1024 and 1025 use
// it to pin the deepest nesting the reader accepts.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

class TestStrictJsonReader : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a text with whether it must read as JSON; refused rows must fail with a
    // FormatException and nothing else.
    void checksTheGrammar_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("isJson");

        // One row covers every kind of value and every short escape, with white space around the
        // whole value.
        QTest::newRow("every kind of value")
            << QByteArray(" {\"a\":[1,-0.5e+3,0,2E-2,true,false,null,\"x\",{},[]],\"b\":{\"c\":\"\\\"\\\\\\/"
                          "\\b\\f\\n\\r\\t\\u00e9\"}} ")
            << true;
        QTest::newRow("a scalar alone") << QByteArray("42") << true;
        // A byte-order mark is allowed only as the very first bytes; the next row shows that one
        // white space before it is enough to refuse the text.
        QTest::newRow("byte-order mark first") << QByteArray("\xef\xbb\xbf[1]") << true;
        QTest::newRow("byte-order mark after white space") << QByteArray(" \xef\xbb\xbf[1]") << false;
        // Raw multi-byte UTF-8 is accepted inside a string, while the same two bytes outside one
        // are refused in the "byte outside a text" row.
        QTest::newRow("raw UTF-8 in a text") << QByteArray("[\"Z\xc3\xbcrich\"]") << true;
        // DEL is not a control character here, so it may stand raw in a string; raw bytes below
        // 0x20 are refused, as the line break and unit separator rows show.
        QTest::newRow("DEL in a text") << QByteArray("[\"a\x7f\"]") << true;
        // Numbers are checked, never converted: any size is a number.
        QTest::newRow("number beyond a double") << QByteArray("[1e400,-1e400,1e-400]") << true;
        // 400 nines between brackets, far more digits than any integer or double holds.
        QTest::newRow("400-digit number") << QByteArray("[" + QByteArray(400, '9') + "]") << true;
        QTest::newRow("1024 levels") << nested(1024) << true;

        // An empty text and white space alone are both refused: exactly one value is required.
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("white space only") << QByteArray(" \n") << false;
        QTest::newRow("1025 levels") << nested(1025) << false;
        QTest::newRow("trailing comma in a list") << QByteArray("[1,]") << false;
        QTest::newRow("trailing comma in an object") << QByteArray(R"({"a":1,})") << false;
        QTest::newRow("leading comma") << QByteArray("[,1]") << false;
        QTest::newRow("missing comma") << QByteArray(R"({"a":1 "b":2})") << false;
        QTest::newRow("missing colon") << QByteArray(R"({"a" 1})") << false;
        QTest::newRow("missing value") << QByteArray(R"({"a":})") << false;
        QTest::newRow("key not text") << QByteArray("{1:2}") << false;
        QTest::newRow("wrong closer") << QByteArray("[1}") << false;
        QTest::newRow("unclosed list") << QByteArray("[1") << false;
        QTest::newRow("leading zero") << QByteArray("[01]") << false;
        QTest::newRow("plus sign") << QByteArray("[+1]") << false;
        QTest::newRow("minus alone") << QByteArray("[-]") << false;
        QTest::newRow("exponent without digits") << QByteArray("[1e]") << false;
        // A point needs at least one digit after it, even when an exponent follows.
        QTest::newRow("point without digits") << QByteArray("[1.e5]") << false;
        QTest::newRow("misspelt literal") << QByteArray("[tru]") << false;
        // A literal must end where its word ends; a letter straight after it is refused.
        QTest::newRow("literal with tail") << QByteArray("[nulls]") << false;
        QTest::newRow("capital literal") << QByteArray("[True]") << false;
        QTest::newRow("unterminated text") << QByteArray("[\"abc") << false;
        QTest::newRow("raw line break in a text") << QByteArray("[\"a\nb\"]") << false;
        QTest::newRow("raw unit separator in a text") << QByteArray("[\"a\x1f\"]") << false;
        QTest::newRow("short unicode escape") << QByteArray("[\"\\u12\"]") << false;
        QTest::newRow("unicode escape not hex") << QByteArray("[\"\\u12g4\"]") << false;
        QTest::newRow("single quotes") << QByteArray("['a']") << false;
        QTest::newRow("text after the value") << QByteArray("[1] [2]") << false;
        // Comments of any kind are refused, here after an otherwise complete value.
        QTest::newRow("comment") << QByteArray("[1] // no") << false;
        QTest::newRow("byte outside a text") << QByteArray("[\xc3\xa9]") << false;
    }
    // A refusal is accepted only as a FormatException whose message starts with "Not JSON: " and
    // names an offset; any other exception escapes and fails the row.
    void checksTheGrammar()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, isJson);
        bool refused = false;
        try {
            check(text);
        } catch (const FormatException &e) {
            refused = true;
            // rfind with position 0 only looks for a match at the start, so it acts as a
            // starts-with test.
            QVERIFY2(e.message().rfind("Not JSON: ", 0) == 0, e.message().c_str());
            QVERIFY2(e.message().find("(at offset ") != std::string::npos, e.message().c_str());
        }
        // A text that is refused must be marked as not JSON, and a text that is read must be
        // marked as JSON.
        QCOMPARE(!refused, isJson);
    }

    // Each row holds a string literal, quotes included, and the QString it must read as.
    void readsTexts_data()
    {
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray(R"("Berlin")") << QStringLiteral("Berlin");
        // The expected value is a null QString, which compares equal to an empty one.
        QTest::newRow("empty") << QByteArray(R"("")") << QString();
        QTest::newRow("UTF-8") << QByteArray("\"Z\xc3\xbcrich \xf0\x9f\x98\x80\"")
                               << QStringLiteral("Zürich \U0001F600");
        QTest::newRow("short escapes") << QByteArray("\"a\\\"b\\\\c\\/d\\be\\ff\\ng\\rh\\ti\"")
                                       << QStringLiteral("a\"b\\c/d\be\ff\ng\rh\ti");
        QTest::newRow("unicode escapes")
            << QByteArray("\"\\u0042erlin\\u00FC\\u0000\"") << QStringLiteral("Berlinü") + QChar(0);
        // An escaped high surrogate followed by an escaped low surrogate is joined into one code
        // point outside the basic plane.
        QTest::newRow("escaped surrogate pair")
            << QByteArray("\"\\ud83d\\ude00\"") << QStringLiteral("\U0001F600");
        // A lone surrogate is kept as its code unit; it is neither refused nor replaced.
        QTest::newRow("lone surrogate kept")
            << QByteArray("\"a\\ud800b\"") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
        // An escape between two multi-byte sequences must leave both sequences whole.
        QTest::newRow("escape between UTF-8")
            << QByteArray("\"\xc3\xbc\\n\xc3\xbc\"") << QStringLiteral("ü\nü");
    }
    void readsTexts()
    {
        QFETCH(QByteArray, literal);
        QFETCH(QString, text);
        // The literal is followed by a number so that the test also shows readText stops right
        // after the closing quote: the next element must still be there and must read as a number.
        const QByteArray json = "[" + literal + ",1]";
        StrictJsonReader reader(json);
        // The order of calls is enterArray, then nextElement before each element, then one value
        // read or skipped per element. nextElement returns false at the closing bracket, and
        // finish comes after that.
        reader.enterArray();
        QVERIFY(reader.nextElement());
        QCOMPARE(reader.peek(), JsonKind::text);
        QCOMPARE(reader.readText(), text);
        QVERIFY(reader.nextElement());
        QCOMPARE(reader.peek(), JsonKind::number);
        reader.skipValue();
        QVERIFY(!reader.nextElement());
        reader.finish();
    }

    void readsKeysUnescaped()
    {
        const QByteArray json = "{\"plain\":1, \"na\\u006de\":2, \"\\ud83d\\ude00\":3, \"\":4}";
        StrictJsonReader reader(json);
        reader.enterObject();
        QStringList keys;
        std::string_view key;
        // nextKey returns false at the closing brace, and each key's value must be consumed before
        // the next key is asked for.
        while (reader.nextKey(key)) {
            // A string_view need not end in a NUL byte, so its size is passed explicitly.
            keys.append(QString::fromUtf8(key.data(), qsizetype(key.size())));
            reader.skipValue();
        }
        reader.finish();
        QCOMPARE(keys, QStringList({"plain", "name", QStringLiteral("\U0001F600"), ""}));
    }

    // peek reports the kind of the next value without consuming it; leading white space is
    // skipped, and true and false share one kind.
    void tellsEachKind_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<JsonKind>("kind");
        QTest::newRow("object") << QByteArray(" {}") << JsonKind::object;
        QTest::newRow("list") << QByteArray("[]") << JsonKind::list;
        QTest::newRow("text") << QByteArray(R"("")") << JsonKind::text;
        QTest::newRow("number") << QByteArray("-1") << JsonKind::number;
        QTest::newRow("true") << QByteArray("true") << JsonKind::flag;
        QTest::newRow("false") << QByteArray("false") << JsonKind::flag;
        QTest::newRow("null") << QByteArray("null") << JsonKind::null;
    }
    void tellsEachKind()
    {
        QFETCH(QByteArray, text);
        QFETCH(JsonKind, kind);
        StrictJsonReader reader(text);
        QCOMPARE(reader.peek(), kind);
        // skipValue and finish after peek show that peek left the whole value in place.
        reader.skipValue();
        reader.finish();
    }

    // What a caller passes over is checked: a fault there is found.
    void aFaultInWhatIsPassedOverIsFound()
    {
        // The fault is a trailing comma two levels inside the value the caller skips.
        const QByteArray json = R"({"wanted":"x","other":{"deep":[1,2,]}})";
        StrictJsonReader reader(json);
        reader.enterObject();
        std::string_view key;
        QVERIFY(reader.nextKey(key));
        QCOMPARE(reader.readText(), QStringLiteral("x"));
        QVERIFY(reader.nextKey(key));
        // The throw must come from skipValue itself, so skipping checks the grammar of everything
        // it passes over instead of only matching brackets.
        QVERIFY_THROWS_EXCEPTION(FormatException, reader.skipValue());
    }
};

// No application object is created, since the reader needs none.
QTEST_APPLESS_MAIN(TestStrictJsonReader)
#include "tst_strict_json_reader.moc"
