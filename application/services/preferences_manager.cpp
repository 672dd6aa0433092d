#include "services/preferences_manager.h"

#include "preferences/shared_preferences.h"

namespace {

const QString usernameKey = QStringLiteral("username");
const QString passwordKey = QStringLiteral("password");
const QString rememberMeKey = QStringLiteral("rememberMe");
const QString lastSelectedServerKey = QStringLiteral("lastSelectedServer");

}  // namespace

// The store's success flag of a write is not looked at: a failed write throws.

QCoro::Task<> PreferencesManager::saveCredentials(QString username, QString password) {
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    co_await preferences.setString(usernameKey, username);
    co_await preferences.setSecret(passwordKey, password);
}

QCoro::Task<SavedCredentials> PreferencesManager::getCredentials() {
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    SavedCredentials credentials;
    credentials.username = co_await preferences.getString(usernameKey);
    credentials.password = co_await preferences.getSecret(passwordKey);
    co_return credentials;
}

QCoro::Task<> PreferencesManager::setRememberMe(bool value) {
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    co_await preferences.setBool(rememberMeKey, value);
}

QCoro::Task<bool> PreferencesManager::getRememberMe() {
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    co_return (co_await preferences.getBool(rememberMeKey)).value_or(false);
}

QCoro::Task<> PreferencesManager::saveLastSelectedServer(QString mainDomain) {
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    co_await preferences.setString(lastSelectedServerKey, mainDomain);
}

QCoro::Task<std::optional<QString>> PreferencesManager::loadLastSelectedServer() {
    const SharedPreferences preferences = co_await SharedPreferences::getInstance();
    co_return co_await preferences.getString(lastSelectedServerKey);
}
