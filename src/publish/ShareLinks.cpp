/*
 * Turns a movie's hash and name into the text of a share link, and reads from the settings the
 * addresses those links point at. The settings are resolved first into a LinkTargets; linkOf()
 * then picks the builder for the wanted form and, for a magnet link, appends the web seed
 * parameters. Web seed URLs go through the same builder as http links, so both name a movie by the
 * same path. Names are encoded on the way in, with one set of kept characters for paths and a
 * smaller one for query values.
 */
#include "publish/ShareLinks.h"

#include "settings/ApplicationSettings.h"
#include "settings/PublicBaseUrl.h"

#include <QUrl>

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

// Encoding the UTF-8 bytes leaves pure ASCII, so the Latin-1 conversion loses nothing. "%" is
// encoded too: "50% é" becomes "50%25%20%C3%A9".
QString encoded(const QString &name, const QByteArray &keep)
{
    return QString::fromLatin1(name.toUtf8().toPercentEncoding(keep));
}

} // namespace

QString encodedLinkPath(const QString &name)
{
    return encoded(name, pathKeeps());
}

QString httpLink(const QString &base, const QString &hash, const QString &name)
{
    // Filled one argument after the other, so a "%1" inside a name stays literal.
    return QStringLiteral("%1/%2/%3").arg(base, hash, encodedLinkPath(name));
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

QStringList linkFormNames()
{
    return {QStringLiteral("http"), QStringLiteral("magnet"), QStringLiteral("vexo")};
}

std::optional<LinkForm> linkFormNamed(const QString &name)
{
    // The position in the list is taken as the enum value, so the list must keep the order of
    // LinkForm: "vexo" is found at 2, which is LinkForm::Vexo.
    const qsizetype at = linkFormNames().indexOf(name);
    if (at < 0)
        return std::nullopt;
    return LinkForm(at);
}

QString linkFormName(LinkForm form)
{
    // value() gives an empty string for an index outside the list, where at() would assert.
    return linkFormNames().value(int(form));
}

QString linkOf(LinkForm form, const LinkTargets &targets, const QString &hash, const QString &name)
{
    switch (form) {
    case LinkForm::Http:
        return httpLink(targets.httpBase, hash, name);
    case LinkForm::Magnet:
        // The parameters begin with "&", or are empty without bases, so they can follow the
        // finished link directly.
        return magnetLink(hash, name) + magnetWebSeedParameters(targets.webSeedBases, hash, name);
    case LinkForm::Vexo:
        return vexoLink(hash, name);
    }
    // Reached when a number outside 0 to 2 was cast to LinkForm.
    return QString();
}

QString linkOf(LinkForm form, const QString &hostAndPort, const QString &hash, const QString &name)
{
    return linkOf(form, LinkTargets{QStringLiteral("http://") + hostAndPort, {}}, hash, name);
}

QString linkHostAndPort(const ApplicationSettings &settings)
{
    const QString host = settings.useWhat() != 0 ? settings.domainName() : settings.httpAddress();
    return QStringLiteral("%1:%2").arg(host, QString::number(settings.httpPort()));
}

QString httpLinkBase(const ApplicationSettings &settings)
{
    const QString configured = settings.linkBase();
    if (!configured.isEmpty()) {
        // A configured text that does not parse falls through to the host and port below.
        const PublicBaseUrl base = PublicBaseUrl::parse(configured);
        if (base.isValid())
            return base.text();
    }
    return QStringLiteral("http://") + linkHostAndPort(settings);
}

QStringList webSeedBases(const ApplicationSettings &settings)
{
    QStringList bases;
    const QStringList entries = settings.webSeeds();
    for (const QString &entry : entries) {
        const QString base = entry.compare(QLatin1String("self"), Qt::CaseInsensitive) == 0
                                 ? httpLinkBase(settings)
                                 : PublicBaseUrl::parse(entry).text();
        // Duplicates are compared after parsing and after "self" is resolved, so "self" and the
        // same base written out count once.
        if (!base.isEmpty() && !bases.contains(base))
            bases.append(base);
    }
    return bases;
}

LinkTargets linkTargets(const ApplicationSettings &settings)
{
    return {httpLinkBase(settings), webSeedBases(settings)};
}

QString webSeedUrl(const QString &base, const QString &hash, const QString &name)
{
    return httpLink(base, hash, name);
}

QString magnetWebSeedParameters(const QStringList &bases, const QString &hash, const QString &name)
{
    if (bases.isEmpty())
        return QString();
    // A URL as a query value: everything but the unreserved characters encoded.
    const auto queryValue = [](const QString &url) {
        return QString::fromLatin1(QUrl::toPercentEncoding(url));
    };
    QString parameters;
    // The name is encoded twice: "a b" is "a%20b" in the URL and "a%2520b" as a query value, so
    // decoding the value once gives the URL back.
    for (const QString &base : bases)
        parameters += QLatin1String("&ws=") + queryValue(webSeedUrl(base, hash, name));
    parameters += QLatin1String("&xs=") +
                  queryValue(QStringLiteral("%1/%2/TORRENT").arg(bases.first(), hash));
    return parameters;
}
