#pragma once

#include <QString>

// A public base URL that links are built on, such as "https://films.example.com" or
// "http://lb.example:8080/vexo": http or https, a host, an optional port and path, and
// nothing a link could not be appended to (no query, no fragment, no user name). The text is
// kept as given, less white space around it and trailing slashes, so that a link is the base
// followed by "/<hash>/<name>".
class PublicBaseUrl
{
public:
    static PublicBaseUrl parse(const QString &text);

    bool isValid() const { return problem.isEmpty(); }
    // Why the text is no base URL, in an operator's words; empty when it is one.
    QString error() const { return problem; }
    // The base without trailing slashes; empty when not valid.
    QString text() const { return base; }

private:
    QString base;
    QString problem;
};
