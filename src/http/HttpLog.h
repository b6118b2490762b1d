#pragma once

#include <QLoggingCategory>

// Per-connection and per-request lines of the HTTP server. Debug output is off by default
// because a streaming server answers thousands of requests a second; an operator turns it
// on with QT_LOGGING_RULES="vexo.http.debug=true". Warnings and information always show.
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
