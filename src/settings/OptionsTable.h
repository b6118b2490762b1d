#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

class ApplicationSettings;

// The settings of the options page, one row each: how the value is shown, checked and
// stored. The options page and the admin API both check a value here, so a value one takes
// the other takes too; a new setting is one more row.
struct OptionRow
{
    const char *name;
    QJsonValue (*read)(const ApplicationSettings &settings);
    // Why the value is refused; empty when it may be stored.
    QString (*check)(const QJsonValue &value);
    void (*write)(ApplicationSettings &settings, const QJsonValue &value);
};

const std::vector<OptionRow> &optionRows();

// Every row's value, by name.
QJsonObject optionValues(const ApplicationSettings &settings);

// Checks every value of `changes` (names of rows only) and then stores them all, or, when
// one is refused, none; answers why it was refused, empty when they were stored. Links by
// address need a valid address, links by name a valid domain name, as the page asks.
QString applyOptions(ApplicationSettings &settings, const QJsonObject &changes);

// The IPv4 addresses offered for HTTP links: those of this host's own name, in the order
// the resolver gives them. In loopback-only mode the host name is not resolved at all (it
// may go to a DNS server); the only reachable address then is 127.0.0.1.
QStringList hostIPv4Addresses();

// Why the options page refuses an address for HTTP links or a domain name; empty when it
// takes it. The rows of the table check more: their values may come from anywhere.
QString addressRefusal(const QString &address);
QString domainRefusal(const QString &domain);
