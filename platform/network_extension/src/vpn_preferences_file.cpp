#include "vpn_preferences_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace nevpn {

namespace {

constexpr int kFormatVersion = 1;
constexpr qint64 kMaximumFileSize = qint64{64} * 1024;  // far above any real configuration

NEVPNError corrupt(const QString &what)
{
    return NEVPNError(NEVPNErrorConfigurationInvalid,
                      "The saved VPN configuration is corrupt: " + what.toStdString() + ".");
}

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

std::variant<NEVPNProtocolIKEv2, NEVPNError> protocolFrom(const QJsonObject &object)
{
    NEVPNProtocolIKEv2 protocol;
    bool ok = true;
    if (object.value("type").toString() != "ikev2")
        return corrupt("unknown protocol type");
    protocol.serverAddress = text(object, "serverAddress", &ok);
    protocol.remoteIdentifier = text(object, "remoteIdentifier", &ok);
    protocol.username = text(object, "username", &ok);
    protocol.useExtendedAuthentication = flag(object, "useExtendedAuthentication", &ok);
    protocol.disconnectOnSleep = flag(object, "disconnectOnSleep", &ok);
    if (!ok)
        return corrupt("a protocol setting is missing or of the wrong type");

    QJsonValue method = object.value("authenticationMethod");
    const int methodValue = method.toInt(-1);
    if (!method.isDouble() || methodValue < NEVPNIKEAuthenticationMethodNone ||
        methodValue > NEVPNIKEAuthenticationMethodSharedSecret || method.toDouble() != methodValue)
        return corrupt("unknown authentication method");
    protocol.authenticationMethod = NEVPNIKEAuthenticationMethod(methodValue);

    QJsonValue reference = object.value("passwordReference");
    if (reference.isString()) {
        auto decoded = QByteArray::fromBase64Encoding(reference.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return corrupt("the password reference is not valid base64");
        protocol.passwordReference = std::vector<uint8_t>(decoded.decoded.begin(), decoded.decoded.end());
    } else if (!reference.isNull() && !reference.isUndefined()) {
        return corrupt("the password reference is of the wrong type");
    }
    return protocol;
}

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

}  // namespace

QString vpnPreferencesPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/brightfern/vpn-configuration.json";
}

std::variant<SavedConfiguration, NEVPNError> readVpnPreferences()
{
    QFile file(vpnPreferencesPath());
    QFileInfo info(file.fileName());
    if (!info.exists())
        return SavedConfiguration{};
    if (!info.isFile())
        return NEVPNError(NEVPNErrorConfigurationReadWriteFailed,
                          "The saved VPN configuration could not be read: it is not a file.");
    if (!file.open(QIODevice::ReadOnly))
        return NEVPNError(
            NEVPNErrorConfigurationReadWriteFailed,
            "The saved VPN configuration could not be read: " + file.errorString().toStdString() + ".");
    if (file.size() > kMaximumFileSize)
        return corrupt("the file is too large");
    QByteArray bytes = file.read(kMaximumFileSize + 1);
    if (bytes.size() > kMaximumFileSize)
        return corrupt("the file is too large");

    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return corrupt("it is not a JSON object");
    QJsonObject root = document.object();
    if (root.value("version").toInt(-1) != kFormatVersion)
        return corrupt("unknown format version");

    SavedConfiguration configuration;
    bool ok = true;
    configuration.enabled = flag(root, "enabled", &ok);
    if (!ok)
        return corrupt("the enabled setting is missing or of the wrong type");
    QJsonValue protocol = root.value("protocol");
    if (protocol.isObject()) {
        auto parsed = protocolFrom(protocol.toObject());
        if (auto *error = std::get_if<NEVPNError>(&parsed))
            return *error;
        configuration.protocol = std::get<NEVPNProtocolIKEv2>(parsed);
    } else if (!protocol.isNull()) {
        return corrupt("the protocol is missing or of the wrong type");
    }
    return configuration;
}

std::optional<NEVPNError> writeVpnPreferences(const SavedConfiguration &configuration)
{
    auto failed = [](const QString &why) {
        return NEVPNError(NEVPNErrorConfigurationReadWriteFailed,
                          "The VPN configuration could not be saved: " + why.toStdString() + ".");
    };
    const QString path = vpnPreferencesPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return failed("cannot create " + folder);

    QJsonObject root{
        {"version", kFormatVersion},
        {"enabled", configuration.enabled},
        {"protocol", configuration.protocol ? QJsonValue(objectFrom(*configuration.protocol)) : QJsonValue()},
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(root).toJson());
    if (!file.commit())
        return failed(file.errorString());
    return std::nullopt;
}

}  // namespace nevpn
