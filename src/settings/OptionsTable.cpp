/*
 * Describes the options as a table of rows and reads, checks and stores them by name as JSON
 * values. optionValues() runs the readers of optionRows() into one object; applyOptions() runs the
 * checks on a set of changes and starts the writers only after the last check has passed. A
 * refusal is a text and an empty string means accepted, a convention that the helpers, the rows
 * and applyOptions() share. The writers convert without checking, so a value must pass its row's
 * check first.
 */
#include "settings/OptionsTable.h"

#include "common/AppPaths.h"
#include "settings/ApplicationSettings.h"
#include "settings/PublicBaseUrl.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>

namespace {

// Looks texts up in the OptionsDialog context, so that refusals such as "IP format error" share
// the translations of that class's own tr() calls.
QString tr(const char *text)
{
    return QCoreApplication::translate("OptionsDialog", text);
}

// An integer between low and high, as the page's spin boxes hold.
QString rangeRefusal(const QJsonValue &value, int low, int high, const char *name)
{
    // The cast to qint64 drops the fraction: 80.5 becomes 80, differs and is refused, while 80.0
    // passes. Both bounds are accepted. A value that is not a number is refused by isDouble(),
    // whatever the range.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != double(qint64(number)) || number < low || number > high)
        return QStringLiteral("%1 is a whole number from %2 to %3")
            .arg(QLatin1String(name))
            .arg(low)
            .arg(high);
    return QString();
}

// The two words the "links" row reads, checks and writes; applyOptions() compares with kDomain as
// well.
const QString kIp = QStringLiteral("ip");
const QString kDomain = QStringLiteral("domain");

} // namespace

QStringList hostIPv4Addresses()
{
    if (loopbackOnly())
        return {QStringLiteral("127.0.0.1")};
    QStringList result;
    // Blocks the caller until the lookup ends; a failed lookup gives an empty list.
    const auto addresses = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            result.append(address.toString());
    }
    return result;
}

QString addressRefusal(const QString &address)
{
    // A dotted quad anywhere in the text, as the page has always taken it.
    static const QRegularExpression dottedQuad(
        QStringLiteral("(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})(\\.(25[0-5]|2[0-4]\\d|1\\d{2}|"
                       "\\d{1,2})){3}"));
    return dottedQuad.match(address).hasMatch() ? QString() : tr("IP format error");
}

QString domainRefusal(const QString &domain)
{
    return domain.contains(QLatin1Char('.')) ? QString() : tr("Domain Name format error");
}

namespace {

// The page picks addresses from a list and takes a typed domain name; a value sent from
// elsewhere is free text, and it goes into every HTTP link as its host: it may hold only
// what a host name holds.
QString linkHostRefusal(const QString &host, const QString &formatError)
{
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]{1,253}$"));
    return hostName.match(host).hasMatch() ? QString() : formatError;
}

} // namespace

const std::vector<OptionRow> &optionRows()
{
    // Built on the first call and never changed, so applyOptions() may keep pointers to rows. The
    // lambdas capture nothing, which lets them convert to the plain function pointers of
    // OptionRow.
    static const std::vector<OptionRow> rows{
        {"httpPort", [](const ApplicationSettings &s) { return QJsonValue(int(s.httpPort())); },
         [](const QJsonValue &v) { return rangeRefusal(v, 1, 65535, "httpPort"); },
         [](ApplicationSettings &s, const QJsonValue &v) { s.setHttpPort(quint16(v.toInt())); }},
        {"links",
         [](const ApplicationSettings &s) { return QJsonValue(s.useWhat() != 0 ? kDomain : kIp); },
         [](const QJsonValue &v) {
             // Comparing JSON values compares their types as well, so a number is refused like an
             // unknown word.
             return v == QJsonValue(kIp) || v == QJsonValue(kDomain)
                        ? QString()
                        : QStringLiteral("links is ip or domain");
         },
         [](ApplicationSettings &s, const QJsonValue &v) {
             s.setUseWhat(v.toString() == kDomain ? 1 : 0);
         }},
        {"httpAddress", [](const ApplicationSettings &s) { return QJsonValue(s.httpAddress()); },
         [](const QJsonValue &v) {
             // toString() gives an empty text for a value that is not a string, and that fails the
             // address check.
             const QString refusal = addressRefusal(v.toString());
             return refusal.isEmpty() ? linkHostRefusal(v.toString(), tr("IP format error"))
                                      : refusal;
         },
         [](ApplicationSettings &s, const QJsonValue &v) { s.setHttpAddress(v.toString()); }},
        {"domainName", [](const ApplicationSettings &s) { return QJsonValue(s.domainName()); },
         [](const QJsonValue &v) {
             // The dot is checked first, then the characters: films.example.com/x has its dots but
             // is refused for the slash.
             const QString refusal = domainRefusal(v.toString());
             return refusal.isEmpty()
                        ? linkHostRefusal(v.toString(), tr("Domain Name format error"))
                        : refusal;
         },
         [](ApplicationSettings &s, const QJsonValue &v) { s.setDomainName(v.toString()); }},
        {"linkBase", [](const ApplicationSettings &s) { return QJsonValue(s.linkBase()); },
         [](const QJsonValue &v) {
             // Empty: links name this server; otherwise a public base in front of it.
             if (!v.isString())
                 return QStringLiteral("linkBase is a text");
             // Values that are not strings had to be refused before this: toString() would make
             // them empty, which counts as no base and is accepted.
             const QString text = v.toString().trimmed();
             if (text.isEmpty())
                 return QString();
             const PublicBaseUrl base = PublicBaseUrl::parse(text);
             return base.isValid() ? QString() : tr("Link base format error: %1").arg(base.error());
         },
         [](ApplicationSettings &s, const QJsonValue &v) {
             // Trimmed as in the check, but trailing slashes are stored; PublicBaseUrl::parse()
             // drops them only from its own result.
             s.setLinkBase(v.toString().trimmed());
         }},
        {"singleFileUploadLimit",
         [](const ApplicationSettings &s) { return QJsonValue(s.singleFileUploadLimit()); },
         [](const QJsonValue &v) { return rangeRefusal(v, 0, 1024, "singleFileUploadLimit"); },
         [](ApplicationSettings &s, const QJsonValue &v) {
             // toInt() gives 0 for a number with a fraction, and 0 is a valid limit, so only the
             // check keeps 12.5 from being stored as 0.
             s.setSingleFileUploadLimit(v.toInt());
         }},
        {"singleFileConnectionsLimit",
         [](const ApplicationSettings &s) { return QJsonValue(s.singleFileConnectionsLimit()); },
         [](const QJsonValue &v) { return rangeRefusal(v, 0, 255, "singleFileConnectionsLimit"); },
         [](ApplicationSettings &s, const QJsonValue &v) {
             s.setSingleFileConnectionsLimit(v.toInt());
         }},
        {"singleFileSourceLimit",
         [](const ApplicationSettings &s) { return QJsonValue(s.singleFileSourceLimit()); },
         [](const QJsonValue &v) { return rangeRefusal(v, 0, 255, "singleFileSourceLimit"); },
         [](ApplicationSettings &s, const QJsonValue &v) {
             s.setSingleFileSourceLimit(v.toInt());
         }},
    };
    return rows;
}

QJsonObject optionValues(const ApplicationSettings &settings)
{
    QJsonObject values;
    for (const OptionRow &row : optionRows())
        values.insert(QLatin1String(row.name), row.read(settings));
    return values;
}

QString applyOptions(ApplicationSettings &settings, const QJsonObject &changes)
{
    const std::vector<OptionRow> &rows = optionRows();
    // Rows whose values passed, written only once the check across fields has passed too.
    std::vector<const OptionRow *> changed;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&it](const OptionRow &r) {
            return it.key() == QLatin1String(r.name);
        });
        // An unknown name refuses the whole set. left(64) bounds how much of the sent name the
        // answer repeats.
        if (row == rows.end())
            return QStringLiteral("No such setting: %1").arg(it.key().left(64));
        const QString refusal = row->check(it.value());
        if (!refusal.isEmpty())
            return refusal;
        changed.push_back(&*row);
    }
    // The kind of link chosen needs its own field valid, whichever of them was sent.
    QJsonObject after = optionValues(settings);
    // Lays the changes over the stored values to get the state after writing. With "localhost"
    // stored as domainName, a change of links to "domain" alone is refused here, though that value
    // passed its own check.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        after.insert(it.key(), it.value());
    const QString refusal =
        after.value(QLatin1String("links")).toString() == kDomain
            ? domainRefusal(after.value(QLatin1String("domainName")).toString())
            : addressRefusal(after.value(QLatin1String("httpAddress")).toString());
    if (!refusal.isEmpty())
        return refusal;
    // A JSON object holds one value per name, so a row is written at most once.
    for (const OptionRow *row : changed)
        row->write(settings, changes.value(QLatin1String(row->name)));
    return QString();
}
