/*
 * Defines the lcHttp logging category, whose information messages and warnings show by default.
 */
#include "http/HttpLog.h"

Q_LOGGING_CATEGORY(lcHttp, "vexo.http", QtInfoMsg)
