/*
 * Collects an answer line by line and carries it between copies as compact JSON: say and refuse
 * append text, toJson writes three keys and fromJson reads the same three back.
 */
#include "core/CommandAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>

void CommandAnswer::say(const QString &line)
{
    output += line + QLatin1Char('\n');
}

void CommandAnswer::refuse(const QString &reason)
{
    error += reason + QLatin1Char('\n');
    exitCode = kRefused;
}

QByteArray CommandAnswer::toJson() const
{
    const QJsonObject object{{QStringLiteral("exitCode"), exitCode},
                             {QStringLiteral("output"), output},
                             {QStringLiteral("error"), error}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool CommandAnswer::fromJson(const QByteArray &json, CommandAnswer *answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonObject object = document.object();
    // An exitCode that is absent or not a number rejects the bytes before answer is touched; a
    // missing output or error merely reads as empty text.
    if (!document.isObject() || !object.value(QStringLiteral("exitCode")).isDouble())
        return false;
    answer->exitCode = object.value(QStringLiteral("exitCode")).toInt();
    answer->output = object.value(QStringLiteral("output")).toString();
    answer->error = object.value(QStringLiteral("error")).toString();
    return true;
}
