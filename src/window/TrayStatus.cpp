/*
 * Keeps the tooltip text and decides which notifications pop up: new figures are compared as
 * finished text, and each title holds a deadline that mutes its next popups.
 */
#include "window/TrayStatus.h"

#include "models/Formatters.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {

// Long enough to read a path, short enough not to pile up while a directory is published.
constexpr int kMessageMs = 8000;

} // namespace

TrayStatus::TrayStatus(QSystemTrayIcon *icon, QObject *parent)
    : QObject(parent), trayIcon(icon), currentToolTip(toolTipText(0, 0))
{
    if (trayIcon)
        trayIcon->setToolTip(currentToolTip);
}

QString TrayStatus::toolTipText(int publishedFiles, qint64 uploadRate)
{
    // Narrowing without the clamp could turn a large rate negative: 3000000000 becomes 2147483647
    // here, and -5 becomes 0.
    const int rate = int(std::clamp<qint64>(uploadRate, 0, std::numeric_limits<int>::max()));
    return tr("VEXO Source Server") + QLatin1Char('\n') +
           tr("Published files: %1").arg(publishedFiles) + QLatin1Char('\n') +
           tr("Upload: %1").arg(formatSpeed(rate));
}

void TrayStatus::showFigures(int publishedFiles, qint64 uploadRate)
{
    const QString text = toolTipText(publishedFiles, uploadRate);
    if (text == currentToolTip)
        return;
    currentToolTip = text;
    if (trayIcon)
        trayIcon->setToolTip(text);
}

bool TrayStatus::notify(const QString &title, const QString &message,
                        QSystemTrayIcon::MessageIcon icon)
{
    qInfo().noquote() << title + QLatin1String(": ") + message;
    emit notified(title, message);
    const auto shown = onScreen.constFind(title);
    // A muted notification leaves the deadline alone, so a steady stream still pops up about every
    // 8 seconds.
    if (shown != onScreen.constEnd() && !shown->hasExpired())
        return false;
    // Started even when nothing can be shown, so the return value is the same without a tray.
    onScreen.insert(title, QDeadlineTimer(kMessageMs));
    if (trayIcon && trayIcon->isVisible() && QSystemTrayIcon::supportsMessages())
        trayIcon->showMessage(title, message, icon, kMessageMs);
    return true;
}
