/*
 * Builds share links as plain text from a hash and a name; linkOf picks the form, and only the
 * HTTP form uses the host and port that linkHostAndPort takes from the settings.
 */
#include "publish/ShareLinks.h"

#include "settings/ApplicationSettings.h"

QString httpLink(const QString &hostAndPort, const QString &hash, const QString &name)
{
    // Filled one argument after the other, so a "%1" inside a name stays literal.
    return QStringLiteral("http://%1/%2/%3").arg(hostAndPort, hash, name);
}

QString magnetLink(const QString &hash, const QString &name)
{
    return QStringLiteral("magnet:?xt=urn:btih:%1&dn=%2").arg(hash, name);
}

QString vexoLink(const QString &hash, const QString &name)
{
    return QStringLiteral("vexo://%1|%2").arg(hash, name);
}

QString linkOf(int form, const QString &hostAndPort, const QString &hash, const QString &name)
{
    switch (LinkForm(form)) {
    case LinkForm::Http:
        return httpLink(hostAndPort, hash, name);
    case LinkForm::Magnet:
        return magnetLink(hash, name);
    case LinkForm::Vexo:
        return vexoLink(hash, name);
    }
    // Reached when the cast integer matches no enumerator; the caller then gets a null string.
    return QString();
}

QString linkHostAndPort(const ApplicationSettings &settings)
{
    // Any nonzero useWhat() selects the domain name: with "example" and port 80 the result is
    // "example:80".
    const QString host = settings.useWhat() != 0 ? settings.domainName() : settings.httpAddress();
    return QStringLiteral("%1:%2").arg(host, QString::number(settings.httpPort()));
}
