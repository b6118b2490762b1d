#pragma once

#include <QByteArray>
#include <QString>

// The running copy's answer to a forwarded command line, as the copy that forwarded it
// prints it: text for stdout, text for stderr and the exit code to end with.
struct CommandAnswer
{
    // The exit code of a refused action.
    static constexpr int kRefused = 1;

    int exitCode = 0;
    QString output;
    QString error;

    // Adds a line of output, or of error text.
    void say(const QString &line);
    void refuse(const QString &reason);

    // One JSON object: {"exitCode": n, "output": "...", "error": "..."}.
    QByteArray toJson() const;
    // False when the bytes are no answer of this form.
    static bool fromJson(const QByteArray &json, CommandAnswer *answer);
};
