/*
 * Checks EncodableValue's text form, EncodableMap's order and lookup, and value equality. toString
 * prints strings unquoted, null as "null", lists in brackets and maps in braces, with comma-space
 * separators. Doubles print in a fixed style: whole values keep ".0", and exponent form starts at
 * 1e21 and below 1e-6. Maps keep insertion order, replace an existing key's value in place, and
 * match keys by both type and value, so int32 1, int64 1 and "1" are different keys.
 */
#include "codec/encodable_value.h"

#include <QtTest>

#include <limits>

// Registered so EncodableValue can be a QTest data column.
Q_DECLARE_METATYPE(EncodableValue)

class TestEncodableValue : public QObject {
    Q_OBJECT
private slots:
    void textForm_data()
    {
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << EncodableValue() << "null";
        QTest::newRow("true") << EncodableValue(true) << "true";
        QTest::newRow("int32") << EncodableValue(int32_t(42)) << "42";
        QTest::newRow("negative int64")
            << EncodableValue(std::numeric_limits<int64_t>::min()) << "-9223372036854775808";
        QTest::newRow("string unquoted") << EncodableValue("connected") << "connected";
        QTest::newRow("empty string") << EncodableValue("") << "";
        QTest::newRow("whole double") << EncodableValue(1.0) << "1.0";
        QTest::newRow("fraction") << EncodableValue(0.1) << "0.1";
        QTest::newRow("negative") << EncodableValue(-2.5) << "-2.5";
        // The sign of zero is kept in the text.
        QTest::newRow("negative zero") << EncodableValue(-0.0) << "-0.0";
        QTest::newRow("1e20") << EncodableValue(1e20) << "100000000000000000000.0";
        // 1e20 still prints as full digits; 1e21 is where the exponent form begins.
        QTest::newRow("1e21") << EncodableValue(1e21) << "1e+21";
        QTest::newRow("1.5e300") << EncodableValue(1.5e300) << "1.5e+300";
        QTest::newRow("0.000001") << EncodableValue(0.000001) << "0.000001";
        // 0.000001 prints in decimal, but 1e-7 switches to exponent form with no zero padding in
        // the exponent.
        QTest::newRow("1e-7") << EncodableValue(1e-7) << "1e-7";
        QTest::newRow("1.25e-7") << EncodableValue(1.25e-7) << "1.25e-7";
        QTest::newRow("nan") << EncodableValue(std::numeric_limits<double>::quiet_NaN()) << "NaN";
        QTest::newRow("-infinity") << EncodableValue(-std::numeric_limits<double>::infinity()) << "-Infinity";
        QTest::newRow("list") << EncodableValue(EncodableList{int32_t(1), "a", EncodableValue()})
                              << "[1, a, null]";
        QTest::newRow("empty list") << EncodableValue(EncodableList{}) << "[]";
        QTest::newRow("map") << EncodableValue(EncodableMap{{"code", int32_t(5)}, {"ok", false}})
                             << "{code: 5, ok: false}";
        QTest::newRow("empty map") << EncodableValue(EncodableMap{}) << "{}";
        QTest::newRow("uint8 list") << EncodableValue(std::vector<uint8_t>{0, 255}) << "[0, 255]";
        // Elements of a typed double list print like double values, so 1 becomes 1.0.
        QTest::newRow("float64 list") << EncodableValue(std::vector<double>{1, 0.5}) << "[1.0, 0.5]";
        QTest::newRow("float32 list") << EncodableValue(std::vector<float>{0.5f}) << "[0.5]";
        QTest::newRow("nested") << EncodableValue(EncodableList{EncodableMap{{"a", EncodableList{}}}})
                                << "[{a: []}]";
    }
    void textForm()
    {
        QFETCH(EncodableValue, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(value.toString()), text);
    }

    void mapKeepsInsertionOrderAndReplacesInPlace()
    {
        EncodableMap map{{"server", "a"}, {"username", "u"}};
        map.insert("password", "p");
        // Inserting an existing key replaces its value at its first position, so the size stays 3
        // and "server" stays first.
        map.insert("server", "b");
        QCOMPARE(map.size(), std::size_t(3));
        QCOMPARE(map.entries()[0].first.as<std::string>(), std::string("server"));
        QCOMPARE(map.entries()[0].second.as<std::string>(), std::string("b"));
        QCOMPARE(map.entries()[2].first.as<std::string>(), std::string("password"));
    }

    void mapFindsByKey()
    {
        const EncodableMap map{{"server", "a"}, {int32_t(1), "one"}};
        QVERIFY(map.find("server") && *map.find("server") == EncodableValue("a"));
        QVERIFY(!map.find("missing"));
        QVERIFY(map.find(EncodableValue(int32_t(1))));
        // Keys of a different type never match.
        QVERIFY(!map.find(EncodableValue(int64_t(1))));
        QVERIFY(!map.find(EncodableValue("1")));
    }

    void equalityIsByTypeAndValue()
    {
        QVERIFY(EncodableValue(int32_t(1)) != EncodableValue(int64_t(1)));
        QVERIFY(EncodableValue("a") == EncodableValue(std::string("a")));
        QVERIFY((EncodableValue(EncodableMap{{"a", 1.0}}) == EncodableValue(EncodableMap{{"a", 1.0}})));
        // Map equality follows entry order, so the same pairs in another order are unequal.
        QVERIFY((EncodableValue(EncodableMap{{"a", 1.0}, {"b", 2.0}}) !=
                 EncodableValue(EncodableMap{{"b", 2.0}, {"a", 1.0}})));
    }
};

QTEST_GUILESS_MAIN(TestEncodableValue)
#include "tst_encodable_value.moc"
