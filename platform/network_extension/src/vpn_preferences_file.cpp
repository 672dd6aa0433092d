/*
 * Reads and writes the VPN configuration as a versioned JSON file under the user's generic config
 * location. readVpnPreferences opens and bounds the file, then parses it through configurationFrom
 * and protocolFrom, which return a Damage text rather than a configuration. A damaged file is set
 * aside through storage, and the read then reports nothing saved. writeVpnPreferences serialises
 * through objectFrom, skips the write when the file already matches, and otherwise replaces the
 * file through QSaveFile with owner-only permissions.
 */
#include "vpn_preferences_file.h"

#include "storage/damaged_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <unistd.h>

namespace nevpn {

namespace {

constexpr int kFormatVersion = 1;
// 65536 bytes; the read takes one byte more so that a larger file can be told apart.
constexpr qint64 kMaximumFileSize = qint64{64} * 1024;  // far above any real configuration

// Used only when a damaged file could not be set aside.
NEVPNError corrupt(const QString &what)
{
    return NEVPNError(NEVPNErrorConfigurationInvalid,
                      "The saved VPN configuration is corrupt: " + what.toStdString() + ".");
}

// Reported to storage and coded as a read-write failure, unlike the configuration-invalid code of
// corrupt.
NEVPNError unreadable(const QString &path, const QString &why)
{
    storage::reportUnreadableFile(path, why.toStdString());
    return NEVPNError(NEVPNErrorConfigurationReadWriteFailed,
                      "The saved VPN configuration could not be read: " + why.toStdString() + ".");
}

// What is wrong with a saved file's content.
using Damage = QString;

// Only ever clears *ok, never sets it, so several calls share one flag and one check after them.
std::string text(const QJsonObject &object, const char *key, bool *ok)
{
    QJsonValue value = object.value(key);
    if (!value.isString()) {
        *ok = false;
        return {};
    }
    return value.toString().toStdString();
}

bool flag(const QJsonObject &object, const char *key, bool *ok)
{
    QJsonValue value = object.value(key);
    if (!value.isBool()) {
        *ok = false;
        return false;
    }
    return value.toBool();
}

std::variant<NEVPNProtocolIKEv2, Damage> protocolFrom(const QJsonObject &object)
{
    NEVPNProtocolIKEv2 protocol;
    bool ok = true;
    // The type is checked before any other field.
    if (object.value("type").toString() != "ikev2")
        return Damage("unknown protocol type");
    protocol.serverAddress = text(object, "serverAddress", &ok);
    protocol.remoteIdentifier = text(object, "remoteIdentifier", &ok);
    protocol.username = text(object, "username", &ok);
    protocol.useExtendedAuthentication = flag(object, "useExtendedAuthentication", &ok);
    protocol.disconnectOnSleep = flag(object, "disconnectOnSleep", &ok);
    if (!ok)
        return Damage("a protocol setting is missing or of the wrong type");

    QJsonValue method = object.value("authenticationMethod");
    const int methodValue = method.toInt(-1);
    // Accepts only a JSON number that is a whole value from 0 to 2, so 1.5 and 3 are damage.
    if (!method.isDouble() || methodValue < NEVPNIKEAuthenticationMethodNone ||
        methodValue > NEVPNIKEAuthenticationMethodSharedSecret || method.toDouble() != methodValue)
        return Damage("unknown authentication method");
    protocol.authenticationMethod = NEVPNIKEAuthenticationMethod(methodValue);

    QJsonValue reference = object.value("passwordReference");
    // An absent or null reference means none; a string must be strict base64.
    if (reference.isString()) {
        auto decoded = QByteArray::fromBase64Encoding(reference.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return Damage("the password reference is not valid base64");
        protocol.passwordReference = std::vector<uint8_t>(decoded.decoded.begin(), decoded.decoded.end());
    } else if (!reference.isNull() && !reference.isUndefined()) {
        return Damage("the password reference is of the wrong type");
    }
    return protocol;
}

// Writes the keys protocolFrom reads, leaving out passwordReference when unset, which the read
// takes as none.
QJsonObject objectFrom(const NEVPNProtocolIKEv2 &protocol)
{
    QJsonObject object{
        {"type", "ikev2"},
        {"serverAddress", QString::fromStdString(protocol.serverAddress)},
        {"remoteIdentifier", QString::fromStdString(protocol.remoteIdentifier)},
        {"authenticationMethod", int(protocol.authenticationMethod)},
        {"username", QString::fromStdString(protocol.username)},
        {"useExtendedAuthentication", protocol.useExtendedAuthentication},
        {"disconnectOnSleep", protocol.disconnectOnSleep},
    };
    if (protocol.passwordReference) {
        QByteArray reference(reinterpret_cast<const char *>(protocol.passwordReference->data()),
                             qsizetype(protocol.passwordReference->size()));
        object.insert("passwordReference", QString::fromLatin1(reference.toBase64()));
    }
    return object;
}

std::variant<SavedConfiguration, Damage> configurationFrom(const QByteArray &bytes)
{
    if (bytes.size() > kMaximumFileSize)
        return Damage("the file is too large");
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Size, JSON shape, version and the enabled flag are checked before the protocol.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return Damage("it is not a JSON object");
    QJsonObject root = document.object();
    if (root.value("version").toInt(-1) != kFormatVersion)
        return Damage("unknown format version");

    SavedConfiguration configuration;
    bool ok = true;
    configuration.enabled = flag(root, "enabled", &ok);
    if (!ok)
        return Damage("the enabled setting is missing or of the wrong type");
    QJsonValue protocol = root.value("protocol");
    // An explicit null protocol gives a configuration without one; a missing key is undefined, not
    // null, and counts as damage.
    if (protocol.isObject()) {
        auto parsed = protocolFrom(protocol.toObject());
        if (auto *damage = std::get_if<Damage>(&parsed))
            return *damage;
        configuration.protocol = std::get<NEVPNProtocolIKEv2>(parsed);
    } else if (!protocol.isNull()) {
        return Damage("the protocol is missing or of the wrong type");
    }
    return configuration;
}

}  // namespace

QString vpnPreferencesPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/brightfern/vpn-configuration.json";
}

std::variant<SavedConfiguration, NEVPNError> readVpnPreferences()
{
    const QString path = vpnPreferencesPath();
    QFile file(path);
    QFileInfo info(path);
    // Only an absent path means nothing saved; a dangling symlink goes on and fails the isFile
    // check below.
    if (!info.exists() && !info.isSymLink())
        return SavedConfiguration{};
    if (!info.isFile())
        return unreadable(path, QStringLiteral("it is not a file"));
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(path, file.errorString());
    // A file of exactly 65536 bytes reads whole; one byte more reaches configurationFrom and is
    // rejected as too large.
    QByteArray bytes = file.read(kMaximumFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return unreadable(path, file.errorString());
    file.close();

    auto parsed = configurationFrom(bytes);
    if (auto *configuration = std::get_if<SavedConfiguration>(&parsed))
        return *configuration;
    // A configuration that cannot be used would block every start; set aside,
    // it stays on disk and the next start writes a fresh one.
    const Damage damage = std::get<Damage>(parsed);
    // When setting aside yields a string, the damage is reported as corrupt; otherwise the read
    // goes on as if nothing had been saved.
    if (std::holds_alternative<std::string>(storage::setAsideDamagedFile(path, damage.toStdString())))
        return corrupt(damage);
    return SavedConfiguration{};
}

namespace {

// Whether `path` is a plain file of ours, closed to others, holding `content`.
bool holdsAlready(const QString &path, const QByteArray &content)
{
    const QFileInfo info(path);
    const auto others = QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
                        QFileDevice::ExeOther;
    // ExeOwner is in the mask too, so a file with any execute bit or any group or other access is
    // rewritten.
    if (!info.isFile() || info.isSymLink() || info.ownerId() != ::geteuid() ||
        (info.permissions() & others) || info.size() != content.size())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == content;
}

}  // namespace

std::optional<NEVPNError> writeVpnPreferences(const SavedConfiguration &configuration)
{
    auto failed = [](const QString &why) {
        return NEVPNError(NEVPNErrorConfigurationReadWriteFailed,
                          "The VPN configuration could not be saved: " + why.toStdString() + ".");
    };
    const QString path = vpnPreferencesPath();
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return failed("cannot create " + folder);

    QJsonObject root{
        {"version", kFormatVersion},
        {"enabled", configuration.enabled},
        {"protocol", configuration.protocol ? QJsonValue(objectFrom(*configuration.protocol)) : QJsonValue()},
    };
    // QJsonObject keeps its keys sorted, so the same configuration gives the same bytes each time,
    // which the comparison in holdsAlready depends on.
    const QByteArray content = QJsonDocument(root).toJson();
    // Every start saves: when the file holds these bytes already, only ours to
    // read, the write and its flush to disk (milliseconds) are left out.
    if (holdsAlready(path, content))
        return std::nullopt;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
    // commit replaces the old file only when every write succeeded; otherwise the old file stays
    // and the error is returned.
    if (!file.commit())
        return failed(file.errorString());
    return std::nullopt;
}

}  // namespace nevpn
