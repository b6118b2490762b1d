#pragma once

#include <QString>

// File name of a path: the text after the last native separator, once "/" has become the
// native separator; empty when the path has no separator.
QString fileNameOf(const QString &path);

// Directory part of a path: the text before the last native separator; empty when there
// is none.
QString dirOf(const QString &path);

// Suffix of a name: the text after the last "."; empty when there is none.
QString suffixOf(const QString &name);
