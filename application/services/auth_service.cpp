/*
 * Signs a user in to the account service. Each login posts the username, the password and a fixed
 * client identifier as one compact JSON object to the base URL plus "/client/auth", trusting the
 * extra CA file when one is set. It then turns the status code into true or an exception. The
 * constructor starts the TLS setup early, before any sign-in.
 */
#include "services/auth_service.h"

#include "services/http_client.h"
#include "services/json_writer.h"

namespace {

const QString clientIdentifier = QStringLiteral("derybcfr_yqv_6");

}  // namespace

AuthService::AuthService()
    : AuthService(AccountServiceSettings::fromBuild())
{
}

AuthService::AuthService(AccountServiceSettings settings)
    : baseUrl_(settings.origin() + QStringLiteral("/api"))
    , extraCaFile_(std::move(settings.extraCaFile))
{
    // The sign-in screen makes this service: TLS is ready by the time the user signs in.
    prepareTls(extraCaFile_);
}

QCoro::Task<bool> AuthService::login(QString username, QString password)
{
    HttpRequest request;
    // StrictMode turns a malformed URL into an invalid one rather than letting the parser correct
    // it.
    request.url = QUrl(baseUrl_ + QStringLiteral("/client/auth"), QUrl::StrictMode);
    request.headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")}};
    request.body = compactJsonObject({{QStringLiteral("username"), username},
                                      {QStringLiteral("password"), password},
                                      {QStringLiteral("client"), clientIdentifier}});
    request.extraCaFile = extraCaFile_;

    const HttpResponse response = co_await httpPost(std::move(request));
    // Redirects are not followed, so a 3xx ends up in the default case along with every other
    // unexpected code.
    switch (response.statusCode) {
    case 200:
        co_return true;
    case 403:
        throw UnauthorizedAccessException("Account is suspended or max connections reached. If the issue "
                                          "persists, please contact support.");
    case 401:
        throw UnauthorizedAccessException("Invalid Username or Password");
    default:
        throw TimeoutException("An error occurred, server cannot be reached. HTTP Code: " +
                               std::to_string(response.statusCode));
    }
}
