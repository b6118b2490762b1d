#pragma once

#include <QString>

// Opens a written links file in the desktop's text editor, for the operator to copy the
// links from. Does nothing where nobody would look at it: with VEXO_NO_EDITOR set or on
// the offscreen platform.
void openLinksFileInEditor(const QString &path);
