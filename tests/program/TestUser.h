#pragma once

#include <QString>

#include <sys/types.h>

class QProcess;

namespace vexo::test {

// A system user of its own for one test, made with useradd and removed with userdel when
// the object goes. Needs root: valid() is false otherwise, or when useradd failed.
class TestUser
{
public:
    // prefix names the user together with this process's id, so parallel tests never meet.
    explicit TestUser(const QString &prefix);
    ~TestUser();
    TestUser(const TestUser &) = delete;
    TestUser &operator=(const TestUser &) = delete;

    bool valid() const { return created; }
    QString name() const { return userName; }
    uid_t uid() const { return userId; }
    gid_t gid() const { return groupId; }

    // Makes process start its program as this user (no supplementary groups).
    void runs(QProcess &process) const;
    // Gives path (not following a link) to this user.
    bool owns(const QString &path) const;

private:
    QString userName;
    uid_t userId = 0;
    gid_t groupId = 0;
    bool created = false;
};

} // namespace vexo::test
