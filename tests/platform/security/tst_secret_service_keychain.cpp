// The keychain over a real gnome-keyring on a private session bus: items, their
// persistent references across a daemon restart, a locked store and no store.

// Before Qt: glib names a struct member "signals".
#include <libsecret/secret.h>

#include "private_secret_service.h"

#include "security/keychain_backend.h"
#include "security/sec_item.h"

#include <QTest>
#include <QRegularExpression>

#include <future>

namespace {

const char *const kAccount = "VPNCredentials";
const char *const kGroup = "K4082617WT.vor.idevuzezuduzo.rov.keychain-group";

SecData bytes(std::string_view text)
{
    return SecData(text.begin(), text.end());
}

// The keychain blocks; call it where the host does, off the main thread.
template <typename F>
auto offMainThread(F fn)
{
    // Runs fn on a new thread and blocks the calling thread until it returns, so each test still
    // reads sequentially.
    return std::async(std::launch::async, fn).get();
}

// A call's status together with whatever it wrote to its result.
struct Outcome {
    OSStatus status;
    SecValue result;
};

// Adds a generic password with the shared access group and asks for a persistent reference back.
Outcome add(const SecData &password, std::string account = kAccount)
{
    return offMainThread([=] {
        Outcome o;
        o.status = SecItemAdd({{kSecClass, kSecClassGenericPassword},
                               {kSecAttrAccount, account},
                               {kSecValueData, password},
                               {kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlock},
                               {kSecAttrAccessGroup, kGroup},
                               {kSecReturnPersistentRef, true}},
                              &o.result);
        return o;
    });
}

OSStatus update(const SecData &password)
{
    return offMainThread([=] {
        return SecItemUpdate({{kSecClass, kSecClassGenericPassword},
                              {kSecAttrAccount, kAccount},
                              {kSecAttrAccessGroup, kGroup}},
                             {{kSecValueData, password}});
    });
}

// Looks up the persistent reference of the kAccount item by its identity attributes.
Outcome fetchReference()
{
    return offMainThread([] {
        Outcome o;
        o.status = SecItemCopyMatching({{kSecClass, kSecClassGenericPassword},
                                        {kSecAttrAccount, kAccount},
                                        {kSecReturnPersistentRef, true},
                                        {kSecAttrAccessGroup, kGroup}},
                                       &o.result);
        return o;
    });
}

// ref must hold data: it is dereferenced without a check.
Outcome resolve(const SecValue &ref)
{
    return offMainThread([=] {
        Outcome o;
        o.status =
            SecItemCopyMatching({{kSecValuePersistentRef, *ref.data()}, {kSecReturnData, true}}, &o.result);
        return o;
    });
}

// Locks the default collection through libsecret directly, outside the keychain under test, so the
// keychain then meets a locked store.
bool lockDefaultCollection()
{
    return offMainThread([] {
        GError *error = nullptr;
        SecretService *service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                          SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
        if (!service) {
            g_error_free(error);
            return false;
        }
        SecretCollection *collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        bool locked = false;
        if (collection) {
            GList *objects = g_list_append(nullptr, collection);
            // True only when the call reports exactly one object locked.
            locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
            g_list_free(objects);
            g_object_unref(collection);
        }
        // The error may be set by either libsecret call above; it is freed once here.
        if (error)
            g_error_free(error);
        g_object_unref(service);
        return locked;
    });
}

}  // namespace

class TestSecretServiceKeychain : public QObject {
    Q_OBJECT

    PrivateSecretService secrets;

private slots:
    // One bus and keyring for the whole run: items persist between test functions, which run in
    // declaration order, and later tests use the item that addDuplicateUpdateFetch creates.
    void initTestCase()
    {
        QVERIFY(secrets.startBus());
        QVERIFY(secrets.startKeyring());
        // From here on every Sec* call goes to gnome-keyring on the private bus.
        setKeychainBackend(makeSecretServiceKeychain());
    }
    // Any warning that mentions the main thread fails the current test.
    void init() { QTest::failOnWarning(QRegularExpression("main thread")); }
    void cleanupTestCase() { secrets.stopBus(); }

    void addDuplicateUpdateFetch()
    {
        Outcome first = add(bytes("first password"));
        QCOMPARE(first.status, errSecSuccess);
        QVERIFY(first.result.data() && !first.result.data()->empty());

        // A second add for the same account and group is refused and leaves no result.
        Outcome again = add(bytes("second password"));
        QCOMPARE(again.status, errSecDuplicateItem);
        QVERIFY(again.result.isNull());

        QCOMPARE(update(bytes("second password")), errSecSuccess);
        Outcome fetched = fetchReference();
        QCOMPARE(fetched.status, errSecSuccess);
        // Fetching by identity after the update returns the reference from the first add.
        QCOMPARE(fetched.result, first.result);

        Outcome data = resolve(fetched.result);
        QCOMPARE(data.status, errSecSuccess);
        QCOMPARE(data.result, SecValue(bytes("second password")));
    }

    void passwordBytesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("utf-8") << QByteArray("p\xC3\xA4ss\xE2\x82\xAC\xF0\x9F\x94\x91");
        QTest::newRow("empty") << QByteArray();
    }
    void passwordBytesRoundTrip()
    {
        QFETCH(QByteArray, password);
        SecData data(password.begin(), password.end());
        // Overwrites the existing item, then reads it back through a freshly fetched reference.
        QCOMPARE(update(data), errSecSuccess);
        Outcome data2 = resolve(fetchReference().result);
        QCOMPARE(data2.status, errSecSuccess);
        QCOMPARE(data2.result, SecValue(data));
    }

    void otherAccountIsAnotherItem()
    {
        // A different account is a separate item with its own reference, leaving the kAccount item
        // as it was.
        Outcome other = add(bytes("other"), "SomeoneElse");
        QCOMPARE(other.status, errSecSuccess);
        QVERIFY(other.result != fetchReference().result);
        QCOMPARE(resolve(other.result).result, SecValue(bytes("other")));
    }

    void unknownReferenceIsNotFound()
    {
        // A reference that names no stored item gives errSecItemNotFound.
        QCOMPARE(resolve(SecValue(bytes("00000000-0000-0000-0000-000000000000"))).status, errSecItemNotFound);
    }

    void referenceResolvesAfterDaemonRestart()
    {
        QCOMPARE(update(bytes("kept across restarts")), errSecSuccess);
        SecValue ref = fetchReference().result;
        QVERIFY(ref.data());

        // The keyring is restarted but keeps its data directory, so the old reference must still
        // resolve and fetching must return it again.
        secrets.stopKeyring();
        QVERIFY(secrets.startKeyring());

        Outcome data = resolve(ref);
        QCOMPARE(data.status, errSecSuccess);
        QCOMPARE(data.result, SecValue(bytes("kept across restarts")));
        QCOMPARE(fetchReference().result, ref);
    }

    void lockedStore()
    {
        SecValue ref = fetchReference().result;
        QVERIFY(ref.data());
        QVERIFY(lockDefaultCollection());
        // While the collection is locked, resolving, updating and adding are all refused with
        // errSecInteractionNotAllowed.
        QCOMPARE(resolve(ref).status, errSecInteractionNotAllowed);
        QCOMPARE(update(bytes("not while locked")), errSecInteractionNotAllowed);
        QCOMPARE(add(bytes("x"), "NewAccount").status, errSecInteractionNotAllowed);

        // The daemon unlocks the login keyring again when it starts.
        secrets.stopKeyring();
        QVERIFY(secrets.startKeyring());
        // After the restart the same reference resolves again.
        QCOMPARE(resolve(ref).status, errSecSuccess);
    }

    void noStore()
    {
        // With the daemon stopped there is no secrets service on the bus, which shows up as
        // errSecNotAvailable.
        secrets.stopKeyring();
        QCOMPARE(fetchReference().status, errSecNotAvailable);
        QCOMPARE(add(bytes("x"), "NewAccount").status, errSecNotAvailable);
        // Restarting restores the store for any test that follows.
        QVERIFY(secrets.startKeyring());
        QCOMPARE(fetchReference().status, errSecSuccess);
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceKeychain)
#include "tst_secret_service_keychain.moc"
