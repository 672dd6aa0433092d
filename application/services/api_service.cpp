#include "services/api_service.h"

#include "async/background.h"
#include "async/print.h"
#include "models/type_error.h"
#include "services/format_exception.h"
#include "services/http_client.h"
#include "services/strict_json_reader.h"

#include <QCoroFuture>

#include <exception>
#include <optional>
#include <utility>

ApiService::ApiService()
    : ApiService(AccountServiceSettings::fromBuild())
{
}

ApiService::ApiService(AccountServiceSettings settings)
    : settings_(std::move(settings))
    , serverListPath_(QStringLiteral("/api/client/openvpn/list"))
{
}

namespace {

using Records = std::vector<std::shared_ptr<const VpnServer>>;

// One element of "data": its record, or the failure it makes.
void readEntry(StrictJsonReader &reader, Records &servers, std::exception_ptr &failure)
{
    const JsonKind kind = reader.peek();
    if (kind != JsonKind::object) {
        reader.skipValue();
        failure = std::make_exception_ptr(
            TypeError(std::string("Expected an object in \"data\", found ") + jsonKindName(kind)));
        return;
    }
    ServerEntry entry;
    reader.enterObject();
    std::string_view key;
    while (reader.nextKey(key)) {
        ServerEntry::Field *field = nullptr;
        if (key == "name")
            field = &entry.name;
        else if (key == "main_ip")
            field = &entry.mainIp;
        else if (key == "main_domain")
            field = &entry.mainDomain;
        else if (key == "country_code")
            field = &entry.countryCode;
        else if (key == "city_string")
            field = &entry.cityString;
        else if (key == "country_string")
            field = &entry.countryString;
        if (!field) {
            reader.skipValue();
            continue;
        }
        // A repeated key: the last value counts.
        field->kind = reader.peek();
        if (field->kind == JsonKind::text) {
            field->text = reader.readText();
        } else {
            field->text.clear();
            reader.skipValue();
        }
    }
    try {
        servers.push_back(VpnServer::fromJson(std::move(entry)));
    } catch (...) {
        failure = std::current_exception();
    }
}

// The value of a "data" member: its records, or the failure of its first bad
// element. Later elements are still read, since a fault of syntax anywhere
// outweighs it.
struct Data {
    Records servers;
    std::exception_ptr failure;
};

Data readData(StrictJsonReader &reader)
{
    Data data;
    const JsonKind kind = reader.peek();
    if (kind != JsonKind::list) {
        reader.skipValue();
        data.failure = std::make_exception_ptr(TypeError::forKey(QStringLiteral("data"), "a list", kind));
        return data;
    }
    reader.enterArray();
    while (reader.nextElement()) {
        if (data.failure) {
            reader.skipValue();
            continue;
        }
        readEntry(reader, data.servers, data.failure);
        if (data.failure)
            data.servers = {};
    }
    return data;
}

}  // namespace

std::vector<std::shared_ptr<const VpnServer>> parseServerList(QByteArray body, const QByteArray &contentType)
{
    const QByteArray text = decodeBodyUtf8(std::exchange(body, {}), contentType);
    StrictJsonReader reader(text);
    // Only an object or a list is taken as a whole answer.
    const JsonKind top = reader.peek();
    if (top == JsonKind::list) {
        reader.skipValue();
        reader.finish();
        throw TypeError("Expected an object with \"data\" in the answer, found a list");
    }
    if (top != JsonKind::object)
        throw FormatException("Not JSON: the answer is neither an object nor a list (at offset 0)");

    std::optional<Data> data;
    reader.enterObject();
    std::string_view key;
    while (reader.nextKey(key)) {
        if (key == "data")
            data = readData(reader);  // a repeated "data": the last one counts
        else
            reader.skipValue();
    }
    reader.finish();
    if (!data)
        throw TypeError::forKey(QStringLiteral("data"), "a list", JsonKind::nothing);
    if (data->failure)
        std::rethrow_exception(data->failure);
    return std::move(data->servers);
}

namespace {

// Reads the answer on a worker thread, which also lets go of the body; the
// records come back in one hand-over. Not a coroutine: GCC 12 mishandles a
// lambda's captures inside co_await.
QFuture<std::shared_ptr<Records>> readInBackground(QByteArray body, QByteArray contentType)
{
    return runInBackground([body = std::move(body), contentType = std::move(contentType)]() mutable {
        return std::make_shared<Records>(parseServerList(std::exchange(body, {}), contentType));
    });
}

}  // namespace

QCoro::Task<std::vector<std::shared_ptr<const VpnServer>>> ApiService::fetchIkev2Servers()
{
    // Everything the request needs is copied before the first wait, so the
    // service may go away while the request runs.
    HttpRequest request;
    request.url = QUrl(settings_.origin() + serverListPath_);
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.extraCaFile = settings_.extraCaFile;

    try {
        HttpResponse response = co_await httpPost(std::move(request));
        if (response.statusCode == 200) {
            const QFuture<std::shared_ptr<Records>> reading =
                readInBackground(std::exchange(response.body, {}), response.contentType);
            const std::shared_ptr<Records> servers = co_await reading;
            co_return std::move(*servers);
        }
        print("Failed to fetch servers: " + response.bodyText().toStdString());
    } catch (...) {
        print("Error fetch servers " + errorText(std::current_exception()));
    }
    co_return std::vector<std::shared_ptr<const VpnServer>>{};
}
