// The keychain calls over the in-memory keychain: identity of items, references,
// data round trips, invalid queries and error texts.

#include "security_testing/in_memory_keychain.h"
#include "security/sec_item.h"

#include <QTest>

namespace {

const char *const kAccount = "VPNCredentials";
const char *const kGroup = "K4082617WT.vor.idevuzezuduzo.rov.keychain-group";

// Raw bytes of the text, without any terminating zero.
SecData bytes(std::string_view text)
{
    return SecData(text.begin(), text.end());
}

// The full add query for the test item; it asks for a persistent reference in return, which the
// tests then resolve.
SecQuery addQuery(const SecData &data, const char *group = kGroup)
{
    return {{kSecClass, kSecClassGenericPassword},
            {kSecAttrAccount, kAccount},
            {kSecValueData, data},
            {kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlock},
            {kSecAttrAccessGroup, group},
            {kSecReturnPersistentRef, true}};
}

// Only the attributes that identify the item (class, account, access group), used to find or
// update it.
SecQuery itemQuery(const char *group = kGroup)
{
    return {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, kAccount}, {kSecAttrAccessGroup, group}};
}

SecData dataFor(const SecData &ref)
{
    SecValue result;
    if (SecItemCopyMatching({{kSecValuePersistentRef, ref}, {kSecReturnData, true}}, &result) !=
            errSecSuccess ||
        !result.data())
        return bytes("<none>");
    return *result.data();
}

}  // namespace

// Registered so SecQuery and SecData can serve as QTest data columns.
Q_DECLARE_METATYPE(SecQuery)
Q_DECLARE_METATYPE(SecData)

class TestSecItem : public QObject {
    Q_OBJECT

    std::shared_ptr<InMemoryKeychain> keychain;

private slots:
    void init()
    {
        // A fresh store for each test, so items added by one test are not seen by the next.
        keychain = std::make_shared<InMemoryKeychain>();
        setKeychainBackend(keychain);
    }
    // Clears the backend so no test runs against a store left over from the previous one.
    void cleanup() { setKeychainBackend(nullptr); }

    void addGivesReferenceThatResolves()
    {
        SecValue ref;
        QCOMPARE(SecItemAdd(addQuery(bytes("s3cret")), &ref), errSecSuccess);
        QVERIFY(ref.data());
        QVERIFY(!ref.data()->empty());
        QCOMPARE(dataFor(*ref.data()), bytes("s3cret"));

        SecQuery find = itemQuery();
        // Looking up by identity has to return the same reference that the add returned.
        find[kSecReturnPersistentRef] = true;
        SecValue found;
        QCOMPARE(SecItemCopyMatching(find, &found), errSecSuccess);
        QCOMPARE(found, ref);
        // The accessibility given at add time is what the store keeps.
        QCOMPARE(keychain->items().at(0).attributes.accessible,
                 std::string(kSecAttrAccessibleAfterFirstUnlock));
    }

    void duplicateThenUpdateKeepsTheReference()
    {
        SecValue ref;
        QCOMPARE(SecItemAdd(addQuery(bytes("old")), &ref), errSecSuccess);
        // Pre-filled so the test can show that a refused add clears the result instead of leaving
        // stale bytes.
        SecValue second = bytes("stale");
        QCOMPARE(SecItemAdd(addQuery(bytes("new")), &second), errSecDuplicateItem);
        QVERIFY(second.isNull());
        QCOMPARE(dataFor(*ref.data()), bytes("old"));

        // The update changes the data in place: the same reference then resolves to the new data,
        // and the store still holds one item.
        QCOMPARE(SecItemUpdate(itemQuery(), {{kSecValueData, bytes("new")}}), errSecSuccess);
        SecQuery find = itemQuery();
        find[kSecReturnPersistentRef] = true;
        SecValue found;
        QCOMPARE(SecItemCopyMatching(find, &found), errSecSuccess);
        QCOMPARE(found, ref);
        QCOMPARE(dataFor(*ref.data()), bytes("new"));
        QCOMPARE(keychain->items().size(), size_t(1));
    }

    void accessGroupIsPartOfTheIdentity()
    {
        SecValue a, b;
        QCOMPARE(SecItemAdd(addQuery(bytes("a")), &a), errSecSuccess);
        // Same account in a different access group: a second item with its own reference, and
        // updating it leaves the first untouched.
        QCOMPARE(SecItemAdd(addQuery(bytes("b"), "other.group"), &b), errSecSuccess);
        QVERIFY(a != b);
        QCOMPARE(SecItemUpdate(itemQuery("other.group"), {{kSecValueData, bytes("b2")}}), errSecSuccess);
        QCOMPARE(dataFor(*a.data()), bytes("a"));
        QCOMPARE(dataFor(*b.data()), bytes("b2"));
    }

    void dataRoundTrips_data()
    {
        QTest::addColumn<SecData>("data");
        QTest::newRow("ascii") << bytes("password");
        QTest::newRow("utf-8") << bytes("p\xC3\xA4ss\xE2\x82\xAC\xF0\x9F\x94\x91");
        // An empty value and one with an embedded zero byte check that data is stored as bytes of
        // a given length, not as a C string.
        QTest::newRow("empty") << SecData();
        QTest::newRow("zero byte") << SecData{'a', 0, 'b'};
    }
    void dataRoundTrips()
    {
        QFETCH(SecData, data);
        SecValue ref;
        QCOMPARE(SecItemAdd(addQuery(data), &ref), errSecSuccess);
        QCOMPARE(dataFor(*ref.data()), data);
    }

    void missingItems()
    {
        SecQuery find = itemQuery();
        find[kSecReturnPersistentRef] = true;
        // On not-found the result is cleared as well, not left holding "stale".
        SecValue result = bytes("stale");
        QCOMPARE(SecItemCopyMatching(find, &result), errSecItemNotFound);
        QVERIFY(result.isNull());
        QCOMPARE(SecItemUpdate(itemQuery(), {{kSecValueData, bytes("x")}}), errSecItemNotFound);
        QCOMPARE(SecItemCopyMatching({{kSecValuePersistentRef, bytes("no-such-ref")}, {kSecReturnData, true}},
                                     &result),
                 errSecItemNotFound);
    }

    void invalidQueries_data()
    {
        // Selects the call under test; update is used only by rows with call 2.
        QTest::addColumn<int>("call");  // 0 add, 1 copy matching, 2 update
        QTest::addColumn<SecQuery>("query");
        QTest::addColumn<SecQuery>("update");
        QTest::addColumn<OSStatus>("status");
        const SecQuery none;
        const SecQuery data{{kSecValueData, bytes("x")}};
        QTest::newRow("add without class")
            << 0 << SecQuery{{kSecAttrAccount, kAccount}} << none << errSecParam;
        QTest::newRow("add unknown key")
            << 0 << SecQuery{{kSecClass, kSecClassGenericPassword}, {"label", "x"}} << none << errSecParam;
        // Each attribute must have the right value type: an account given as bytes, data given as
        // text, or a return flag given as text is a parameter error.
        QTest::newRow("add account as data")
            << 0 << SecQuery{{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, bytes("x")}} << none
            << errSecParam;
        QTest::newRow("add data as text")
            << 0 << SecQuery{{kSecClass, kSecClassGenericPassword}, {kSecValueData, "x"}} << none
            << errSecParam;
        // A class other than generic password is reported as unimplemented, not as a bad
        // parameter.
        QTest::newRow("add other class") << 0 << SecQuery{{kSecClass, "inet"}} << none << errSecUnimplemented;
        QTest::newRow("add unknown accessibility")
            << 0 << SecQuery{{kSecClass, kSecClassGenericPassword}, {kSecAttrAccessible, "always"}} << none
            << errSecParam;
        QTest::newRow("add return flag as text")
            << 0 << SecQuery{{kSecClass, kSecClassGenericPassword}, {kSecReturnPersistentRef, "yes"}} << none
            << errSecParam;
        QTest::newRow("find without class or reference")
            << 1 << SecQuery{{kSecAttrAccount, kAccount}, {kSecReturnData, true}} << none << errSecParam;
        // Asking for both data and a reference in one lookup is refused as unimplemented.
        QTest::newRow("find both results") << 1
                                           << SecQuery{{kSecClass, kSecClassGenericPassword},
                                                       {kSecReturnData, true},
                                                       {kSecReturnPersistentRef, true}}
                                           << none << errSecUnimplemented;
        QTest::newRow("find reference as text")
            << 1 << SecQuery{{kSecValuePersistentRef, "ref"}, {kSecReturnData, true}} << none << errSecParam;
        QTest::newRow("update with return flag")
            << 2 << SecQuery{{kSecClass, kSecClassGenericPassword}, {kSecReturnData, true}} << data
            << errSecParam;
        // An update with no attributes to change is a parameter error, and so is an update that
        // carries a return flag.
        QTest::newRow("update nothing")
            << 2 << SecQuery{{kSecClass, kSecClassGenericPassword}} << none << errSecParam;
        // Changing the account, which is part of the item's identity, is refused as unimplemented.
        QTest::newRow("update account") << 2 << SecQuery{{kSecClass, kSecClassGenericPassword}}
                                        << SecQuery{{kSecAttrAccount, "b"}} << errSecUnimplemented;
        QTest::newRow("update data as flag") << 2 << SecQuery{{kSecClass, kSecClassGenericPassword}}
                                             << SecQuery{{kSecValueData, true}} << errSecParam;
    }
    void invalidQueries()
    {
        QFETCH(int, call);
        QFETCH(SecQuery, query);
        QFETCH(SecQuery, update);
        QFETCH(OSStatus, status);
        SecValue result;
        OSStatus got = call == 0   ? SecItemAdd(query, &result)
                       : call == 1 ? SecItemCopyMatching(query, &result)
                                   : SecItemUpdate(query, update);
        QCOMPARE(got, status);
        // No call count means validation rejected each query before the backend was reached.
        QCOMPARE(keychain->callCount(), 0);  // refused before reaching the store
    }

    void injectedFailuresChangeNothing()
    {
        SecValue ref;
        QCOMPARE(SecItemAdd(addQuery(bytes("kept")), &ref), errSecSuccess);
        // From here on the store answers updates with this status; the test checks that the status
        // reaches the caller unchanged.
        keychain->setFailure(InMemoryKeychain::Operation::Update, -25293);
        QCOMPARE(SecItemUpdate(itemQuery(), {{kSecValueData, bytes("lost")}}), -25293);
        keychain->setFailure(InMemoryKeychain::Operation::Add, errSecNotAvailable);
        QCOMPARE(SecItemAdd(addQuery(bytes("lost"), "g2"), nullptr), errSecNotAvailable);
        // The failed update and the failed add left the item's data and the item count as they
        // were.
        QCOMPARE(dataFor(*ref.data()), bytes("kept"));
        QCOMPARE(keychain->items().size(), size_t(1));
        keychain->setFailure(InMemoryKeychain::Operation::Find, errSecInteractionNotAllowed);
        SecValue result;
        // With lookups failing, the result stays null instead of carrying data.
        QCOMPARE(
            SecItemCopyMatching({{kSecValuePersistentRef, *ref.data()}, {kSecReturnData, true}}, &result),
            errSecInteractionNotAllowed);
        QVERIFY(result.isNull());
    }

    void errorTexts_data()
    {
        QTest::addColumn<OSStatus>("status");
        QTest::addColumn<bool>("known");
        QTest::newRow("duplicate") << errSecDuplicateItem << true;
        QTest::newRow("not found") << errSecItemNotFound << true;
        QTest::newRow("locked") << errSecInteractionNotAllowed << true;
        QTest::newRow("no store") << errSecNotAvailable << true;
        QTest::newRow("param") << errSecParam << true;
        QTest::newRow("internal") << errSecInternalComponent << true;
        // Codes outside the known set give no text, whether they are negative or positive.
        QTest::newRow("unknown negative") << OSStatus(-12345) << false;
        QTest::newRow("unknown positive") << OSStatus(7) << false;
    }
    void errorTexts()
    {
        QFETCH(OSStatus, status);
        QFETCH(bool, known);
        // Known codes must give a non-empty message.
        auto text = SecCopyErrorMessageString(status, nullptr);
        QCOMPARE(text.has_value(), known);
        if (known)
            QVERIFY(!text->empty());
    }
};

QTEST_GUILESS_MAIN(TestSecItem)
#include "tst_sec_item.moc"
