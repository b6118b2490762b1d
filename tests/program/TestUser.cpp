/*
 * Makes a temporary system account with useradd, lets tests start processes and hand over files as
 * that account, and removes it with userdel. The constructor looks up the ids that runs and owns
 * use later. Callers have to check valid() first, since without an account both ids stay 0, which
 * is root.
 */
#include "TestUser.h"

#include <QFile>
#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace vexo::test {

namespace {

// False if the tool can't be started, crashes, returns non-zero or takes over 60 seconds.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(program, arguments);
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

} // namespace

TestUser::TestUser(const QString &prefix)
    : userName(QStringLiteral("%1%2").arg(prefix).arg(::getpid()))
{
    if (::geteuid() != 0)
        return;
    if (!runTool(QStringLiteral("useradd"),
                 {QStringLiteral("--system"), QStringLiteral("--user-group"),
                  QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                  QStringLiteral("/usr/sbin/nologin"), userName}))
        return;
    created = true;
    if (const struct passwd *entry = ::getpwnam(userName.toLocal8Bit().constData())) {
        userId = entry->pw_uid;
        groupId = entry->pw_gid;
    } else {
        userId = 0; // never run anything as root by mistake: valid() stays false below
        created = false;
        runTool(QStringLiteral("userdel"), {userName});
    }
}

TestUser::~TestUser()
{
    if (created)
        runTool(QStringLiteral("userdel"), {userName});
}

void TestUser::runs(QProcess &process) const
{
    const uid_t user = userId;
    const gid_t group = groupId;
    // Runs in the child between fork and exec: system calls only.
    process.setChildProcessModifier([user, group] {
        // The user id goes last: once it is given up, the process may no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
            ::_exit(126);
    });
}

bool TestUser::owns(const QString &path) const
{
    return ::lchown(QFile::encodeName(path).constData(), userId, groupId) == 0;
}

} // namespace vexo::test
