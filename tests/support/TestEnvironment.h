#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace vexo::test {

// A fresh application directory for one test process: VEXO_HOME points at it, so the
// settings store, the metadata directory and the torrents directory all land inside it.
// The loopback switch is forced on, whatever the caller's environment says.
class TestEnvironment
{
public:
    TestEnvironment();
    QString appDir() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

// Writes size bytes of deterministic pseudo-random content to path (creating directories).
bool writeRandomFile(const QString &path, qint64 size, quint32 seed = 1);

// Reads the whole file; empty on failure.
QByteArray readAll(const QString &path);

// The permission bits of path (0755, say), read with stat and not by trying to open it, so
// that they mean the same when the tests run as root; -1 when it does not exist.
int fileMode(const QString &path);

} // namespace vexo::test

// Like QTEST_MAIN, with a widgets application and a fresh application directory.
#define VEXO_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("QT_QPA_PLATFORM")                    \
                                       ? qgetenv("QT_QPA_PLATFORM")                                \
                                       : QByteArray("offscreen"));                                 \
        QApplication app(argc, argv);                                                              \
        vexo::test::TestEnvironment env;                                                           \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
