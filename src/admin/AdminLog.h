#pragma once

#include <QLoggingCategory>

// The admin listener's lines: its address, its token file, the crowds it turns away.
Q_DECLARE_LOGGING_CATEGORY(lcAdmin)
