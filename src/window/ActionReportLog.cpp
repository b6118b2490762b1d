/*
 * Writes a report's text as a warning unless its action was done.
 */
#include "window/ActionReportLog.h"

#include "publish/DirectoryActions.h"

#include <QDebug>

void logRefusedAction(const DirectoryActionReport &report)
{
    if (!report.done)
        qWarning().noquote() << report.text;
}
