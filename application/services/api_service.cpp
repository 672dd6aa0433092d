#include "services/api_service.h"

#include "async/print.h"
#include "models/type_error.h"
#include "services/format_exception.h"
#include "services/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

ApiService::ApiService()
    : ApiService(AccountServiceSettings::fromBuild())
{
}

ApiService::ApiService(AccountServiceSettings settings)
    : settings_(std::move(settings))
    , serverListPath_(QStringLiteral("/api/client/openvpn/list"))
{
}

std::vector<std::shared_ptr<const VpnServer>> parseServerList(const QString &bodyText)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bodyText.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw FormatException(parseError.errorString().toStdString() + " (at offset " +
                              std::to_string(parseError.offset) + ")");
    if (!document.isObject())
        throw TypeError("Expected an object with \"data\" in the answer, found a list");

    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!data.isArray())
        throw TypeError::forKey(QStringLiteral("data"), "a list", data);

    std::vector<std::shared_ptr<const VpnServer>> servers;
    const QJsonArray entries = data.toArray();
    servers.reserve(size_t(entries.size()));
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            throw TypeError(std::string("Expected an object in \"data\", found ") + jsonKindName(entry));
        servers.push_back(VpnServer::fromJson(entry.toObject()));
    }
    return servers;
}

QCoro::Task<std::vector<std::shared_ptr<const VpnServer>>> ApiService::fetchIkev2Servers()
{
    // Everything the request needs is copied before the first wait, so the
    // service may go away while the request runs.
    HttpRequest request;
    request.url = QUrl(settings_.origin() + serverListPath_);
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.extraCaFile = settings_.extraCaFile;

    try {
        const HttpResponse response = co_await httpPost(std::move(request));
        if (response.statusCode == 200)
            co_return parseServerList(response.bodyText());
        print("Failed to fetch servers: " + response.bodyText().toStdString());
    } catch (...) {
        print("Error fetch servers " + errorText(std::current_exception()));
    }
    co_return std::vector<std::shared_ptr<const VpnServer>>{};
}
