#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct GeoIPTag;

// Country of an IPv4 address from the legacy GeoIP country database. The database is
// optional: without it every lookup gives an empty code.
class CountryLookup
{
public:
    // Opens "GeoIP.dat" from the working directory, else the system copy under
    // /usr/share/GeoIP; an empty path list means no database.
    CountryLookup();
    explicit CountryLookup(const QStringList &candidates);
    ~CountryLookup();

    CountryLookup(const CountryLookup &) = delete;
    CountryLookup &operator=(const CountryLookup &) = delete;

    bool isOpen() const { return database != nullptr; }
    QString databasePath() const { return path; }

    // Two upper-case letters ("US"); empty for an unknown, private, IPv6 or malformed
    // address.
    QString countryOf(const QString &address) const;

private:
    struct Closer
    {
        void operator()(GeoIPTag *db) const;
    };
    std::unique_ptr<GeoIPTag, Closer> database;
    QString path;
};
