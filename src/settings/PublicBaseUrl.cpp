/*
 * Checks and trims the base URL that links are built on. parse() fills either the base or the
 * problem, and isValid() rests on the problem being empty.
 */
#include "settings/PublicBaseUrl.h"

#include <QUrl>

PublicBaseUrl PublicBaseUrl::parse(const QString &text)
{
    PublicBaseUrl result;
    QString trimmed = text.trimmed();
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    // Strict mode reports malformed text instead of repairing it.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The first failing test names the problem. Emptiness comes first because an empty URL is also
    // invalid and would get the vaguer message.
    if (trimmed.isEmpty())
        result.problem = QStringLiteral("it is empty");
    else if (!url.isValid())
        result.problem = QStringLiteral("it is not a URL (%1)").arg(url.errorString());
    else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        result.problem = QStringLiteral("it must start with http:// or https://");
    else if (url.host().isEmpty())
        result.problem = QStringLiteral("it names no host");
    else if (!url.userInfo().isEmpty())
        result.problem = QStringLiteral("it must not carry a user name or password");
    else if (url.hasQuery() || trimmed.contains(QLatin1Char('?')))
        result.problem = QStringLiteral("it must not carry a query (\"?...\")");
    else if (url.hasFragment() || trimmed.contains(QLatin1Char('#')))
        result.problem = QStringLiteral("it must not carry a fragment (\"#...\")");
    else if (trimmed.contains(QLatin1Char(' ')))
        result.problem = QStringLiteral("it must not contain spaces");
    else
        result.base = trimmed;
    return result;
}
