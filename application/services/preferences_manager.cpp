/*
 * Stores and reads the preferences through SharedPreferences under four fixed keys. Each coroutine
 * first awaits SharedPreferences::getInstance, then awaits one or two reads or writes. Writes go
 * through checkSaved, so a store that answers false throws Exception naming the key. Anything the
 * store throws reaches the caller through the returned task.
 */
#include "services/preferences_manager.h"

#include "async/exception.h"
#include "preferences/shared_preferences.h"

namespace {

// These strings are the keys in the store; renaming one leaves the values saved under the old key
// unread.
const QString usernameKey = QStringLiteral("username");
const QString passwordKey = QStringLiteral("password");
const QString rememberMeKey = QStringLiteral("rememberMe");
const QString lastSelectedServerKey = QStringLiteral("lastSelectedServer");

// A store that answers a write with false has not saved it: that must not
// pass for success.
void checkSaved(bool saved, const QString &key)
{
    if (!saved)
        throw Exception("The preferences store did not save \"" + key.toStdString() + "\"");
}

}  // namespace

QCoro::Task<> PreferencesManager::saveCredentials(QString username, QString password)
{
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    // The password write is reached only when the user name was saved, because checkSaved throws
    // first. A failed password write still leaves the new user name stored.
    checkSaved(co_await preferences.setString(usernameKey, username), usernameKey);
    checkSaved(co_await preferences.setSecret(passwordKey, password), passwordKey);
}

QCoro::Task<SavedCredentials> PreferencesManager::getCredentials()
{
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    SavedCredentials credentials;
    credentials.username = co_await preferences.getString(usernameKey);
    // Both reads are optionals, so a key never written stays absent rather than becoming an empty
    // text.
    credentials.password = co_await preferences.getSecret(passwordKey);
    co_return credentials;
}

QCoro::Task<> PreferencesManager::setRememberMe(bool value)
{
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    checkSaved(co_await preferences.setBool(rememberMeKey, value), rememberMeKey);
}

QCoro::Task<bool> PreferencesManager::getRememberMe()
{
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    // An absent value becomes false, so to the caller a stored false and a missing key look the
    // same.
    co_return (co_await preferences.getBool(rememberMeKey)).value_or(false);
}

QCoro::Task<> PreferencesManager::saveLastSelectedServer(QString mainDomain)
{
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    checkSaved(co_await preferences.setString(lastSelectedServerKey, mainDomain), lastSelectedServerKey);
}

QCoro::Task<std::optional<QString>> PreferencesManager::loadLastSelectedServer()
{
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    co_return co_await preferences.getString(lastSelectedServerKey);
}
