/*
 * Builds the account service's settings from the build's values and forms the https origin that
 * the services put before their paths.
 */
#include "services/account_service_settings.h"

#include "build_settings.h"

AccountServiceSettings AccountServiceSettings::fromBuild()
{
    return {QStringLiteral(BF_ACCOUNT_SERVICE_HOST), BF_ACCOUNT_SERVICE_PORT,
            QStringLiteral(BF_EXTRA_CA_FILE)};
}

QString AccountServiceSettings::origin() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    // A port of -1 leaves it out of the URL, so the https default applies.
    url.setPort(port);
    return url.toString(QUrl::FullyEncoded);
}
