#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vexo::test {

class TestUser;

// One run of the real program: offscreen, loopback only, with `home` as its application
// directory and a home directory of its own below it (exported links land there). Its
// stdout and stderr go to a file, so a chatty program can never block on a full pipe.
class ProgramRunner
{
public:
    explicit ProgramRunner(const QString &home, const QString &name = QStringLiteral("run"));
    ~ProgramRunner();

    // Runs another copy of the program (an installed one) instead of the one just built.
    void setProgram(const QString &path);
    // Leaves the choice of the application directory to the program: no VEXO_HOME, and the
    // user's data directory below the runner's home directory.
    void useDefaultApplicationDir();
    // Runs the program without any Qt platform: no offscreen, no display.
    void withoutPlatform();
    // Sets an environment variable for the next start; an empty value removes it.
    void setEnvironment(const QString &name, const QString &value);
    // Runs the program as user (the caller being root).
    void runAs(const TestUser &user);
    // Keeps stderr apart from stdout (in errorOutput) for the next start.
    void separateErrors();

    void start(const QStringList &arguments = {});
    // Runs to the end; false when it did not end within the time limit.
    bool run(const QStringList &arguments, int timeoutMs = 60000);

    // True once something accepts connections on 127.0.0.1:port.
    bool waitForListening(quint16 port, int timeoutMs = 60000);
    bool waitForFinished(int timeoutMs = 120000);
    bool waitForOutput(const QString &text, int timeoutMs = 60000);
    // Sends a signal to the program.
    void signal(int signalNumber);

    bool isRunning() const;
    qint64 processId() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    // Everything the program printed; only its stdout after separateErrors.
    QString output() const;
    QString errorOutput() const;
    QString userHome() const { return homeDir; }

private:
    std::unique_ptr<QProcess> process;
    QString outputPath;
    QString errorPath;
    QString homeDir;
};

} // namespace vexo::test
