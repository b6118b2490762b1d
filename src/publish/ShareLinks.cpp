#include "publish/ShareLinks.h"

#include "settings/ApplicationSettings.h"

namespace {

// Left as they are besides the unreserved letters, digits, "-", ".", "_" and "~": the
// sub-delimiters, ":" and "@" may stand in a path segment.
const QByteArray &pathKeeps()
{
    static const QByteArray keep = QByteArrayLiteral("!$&'()*+,;=:@");
    return keep;
}

// In a query value, "&", "=", ";" and "+" mean something (a new parameter, a value, a
// space to many readers): only the rest of the sub-delimiters stay.
const QByteArray &queryValueKeeps()
{
    static const QByteArray keep = QByteArrayLiteral("!$'()*,:@");
    return keep;
}

QString encoded(const QString &name, const QByteArray &keep)
{
    return QString::fromLatin1(name.toUtf8().toPercentEncoding(keep));
}

} // namespace

QString encodedLinkPath(const QString &name)
{
    return encoded(name, pathKeeps());
}

QString httpLink(const QString &hostAndPort, const QString &hash, const QString &name)
{
    // Filled one argument after the other, so a "%1" inside a name stays literal.
    return QStringLiteral("http://%1/%2/%3").arg(hostAndPort, hash, encodedLinkPath(name));
}

QString magnetLink(const QString &hash, const QString &name)
{
    return QStringLiteral("magnet:?xt=urn:btih:%1&dn=%2")
        .arg(hash, encoded(name, queryValueKeeps()));
}

QString vexoLink(const QString &hash, const QString &name)
{
    return QStringLiteral("vexo://%1|%2").arg(hash, encodedLinkPath(name));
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
    return QString();
}

QString linkHostAndPort(const ApplicationSettings &settings)
{
    const QString host = settings.useWhat() != 0 ? settings.domainName() : settings.httpAddress();
    return QStringLiteral("%1:%2").arg(host, QString::number(settings.httpPort()));
}
