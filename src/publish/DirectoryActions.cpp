/*
 * Carries out requests on published directories through the publisher and answers each with a
 * success flag and a sentence for the user. An action first looks for a reason to refuse, and only
 * then logs and calls the publisher, so a refused request changes nothing. None of the actions
 * calls relativePathRefusal; checking for an absolute path is a separate step.
 */
#include "publish/DirectoryActions.h"

#include "common/PathHelpers.h"
#include "publish/Publisher.h"

#include <QDebug>
#include <QDir>

namespace {

QString movieFiles(int count)
{
    return count == 1 ? QStringLiteral("1 movie file")
                      : QStringLiteral("%1 movie files").arg(count);
}

DirectoryActionReport refused(const QString &text)
{
    return {false, text};
}

} // namespace

QString DirectoryActions::relativePathRefusal(const QString &dir)
{
    if (QDir::isAbsolutePath(dir))
        return QString();
    return QStringLiteral("Not an absolute path: %1").arg(dir);
}

QString DirectoryActions::unpublishedRefusal(const QString &dir) const
{
    return publisher.contains(dir) ? QString() : QStringLiteral("Not published: %1").arg(dir);
}

DirectoryActionReport DirectoryActions::publish(const QString &dir)
{
    const QString refusal = publisher.publishRefusal(dir);
    if (!refusal.isEmpty())
        return refused(refusal);
    const QString path = canonicalDirectory(dir);
    qInfo() << "Publishing" << path;
    // The number queued is the growth of the pending count: 3 before and 8 after reads "5 movie
    // files queued".
    const int before = publisher.pendingCount();
    publisher.publicDir(path);
    return {true, QStringLiteral("Publishing %1: %2 queued")
                      .arg(path, movieFiles(publisher.pendingCount() - before))};
}

DirectoryActionReport DirectoryActions::rescan(const QString &dir)
{
    if (const QString refusal = unpublishedRefusal(dir); !refusal.isEmpty())
        return refused(refusal);
    // Checked before the update, so a published directory that cannot be resolved now keeps its
    // present state.
    if (canonicalDirectory(dir).isEmpty())
        return refused(QStringLiteral("Not a directory: %1 (still published as it was)").arg(dir));
    qInfo() << "Updating" << dir;
    const int before = publisher.pendingCount();
    publisher.updateDir(dir);
    // A rescan can leave fewer files pending than before; a fall from 5 to 3 is reported as 0, not
    // -2.
    return {true, QStringLiteral("Rescanned %1: %2 newly queued")
                      .arg(dir, movieFiles(qMax(0, publisher.pendingCount() - before)))};
}

DirectoryActionReport DirectoryActions::remove(const QString &dir)
{
    if (const QString refusal = unpublishedRefusal(dir); !refusal.isEmpty())
        return refused(refusal);
    qInfo() << "Removing" << dir;
    publisher.removeDir(dir);
    return {true, QStringLiteral("Stopped publishing %1").arg(dir)};
}

DirectoryActionReport DirectoryActions::exportLinks(LinkForm form, const QString &dir)
{
    // An empty dir stands for every directory, so there is no single one to look up.
    if (!dir.isEmpty()) {
        if (const QString refusal = unpublishedRefusal(dir); !refusal.isEmpty())
            return refused(refusal);
    }
    qInfo() << "Exporting" << linkFormName(form) << "links of"
            << (dir.isEmpty() ? QStringLiteral("every directory") : dir);
    const QString written = publisher.exportLinks(form, dir);
    if (written.isEmpty())
        return refused(QStringLiteral("Cannot write the links file (see the log)"));
    return {true, QStringLiteral("Links written to %1").arg(written)};
}
