/*
 * Installs a Qt message handler that discards whatever is logged.
 */
#include "FuzzSupport.h"

#include <QtGlobal>

void silenceLog()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}
