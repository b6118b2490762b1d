#include "admin/AdminLog.h"

Q_LOGGING_CATEGORY(lcAdmin, "vexo.admin", QtInfoMsg)
