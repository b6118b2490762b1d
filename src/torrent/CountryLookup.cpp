/*
 * Settles in the constructor on the first candidate that opens and keeps it for the object's
 * lifetime; countryOf() then rebuilds the address text through QHostAddress before asking the
 * library. Files are not tried again later, so a failed start leaves lookups empty.
 */
#include "torrent/CountryLookup.h"

#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <QtDebug>

#include <GeoIP.h>

CountryLookup::CountryLookup()
    : CountryLookup({QStringLiteral("GeoIP.dat"), QStringLiteral("/usr/share/GeoIP/GeoIP.dat")})
{
}

CountryLookup::CountryLookup(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        // GeoIP_open complains on stderr about a missing file; a missing database is normal.
        if (!QFile::exists(candidate))
            continue;
        GeoIP *db = GeoIP_open(QFile::encodeName(candidate).constData(),
                               GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
        if (db) {
            database.reset(db);
            path = candidate;
            qInfo() << "Country database:" << candidate;
            return;
        }
        qWarning() << "Country database not usable:" << candidate;
    }
}

CountryLookup::~CountryLookup() = default;

void CountryLookup::Closer::operator()(GeoIPTag *db) const
{
    GeoIP_delete(db);
}

QString CountryLookup::countryOf(const QString &address) const
{
    if (!database)
        return {};
    // Only well-formed IPv4 text reaches the library, so it never resolves a host name.
    const QHostAddress host(address.trimmed());
    bool isV4 = false;
    const quint32 v4 = host.toIPv4Address(&isV4);
    if (!isV4)
        return {};
    const QByteArray text = QHostAddress(v4).toString().toLatin1();
    const char *code = GeoIP_country_code_by_addr(database.get(), text.constData());
    // The library answers "--" for an address it has no country for; that becomes an empty string,
    // so callers test one case.
    if (!code || qstrlen(code) != 2 || qstrcmp(code, "--") == 0)
        return {};
    return QString::fromLatin1(code, 2);
}
