/*
 * Prepares a QProcess in the constructor, runs it and reads its output back from files. The
 * setters change the environment, channels or program path held by that QProcess, so they have to
 * be called before start. The waiting methods poll or block with a time limit, and the exit code
 * means something only once the program has finished.
 */
#include "ProgramRunner.h"

#include "TestUser.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace vexo::test {

ProgramRunner::ProgramRunner(const QString &home, const QString &name)
    : process(std::make_unique<QProcess>()),
      outputPath(home + QLatin1String("/") + name + QLatin1String(".out")),
      errorPath(home + QLatin1String("/") + name + QLatin1String(".err")),
      homeDir(home + QLatin1String("/user"))
{
    QDir().mkpath(homeDir);
    // The inherited environment is the base, so settings such as PATH survive; the display
    // variables are taken out below so that a run does not reach a real desktop.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VEXO_HOME"), home);
    environment.insert(QStringLiteral("VEXO_NETWORK"), QStringLiteral("loopback"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VEXO_NO_EDITOR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), homeDir);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), homeDir + QLatin1String("/.config"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process->setProcessEnvironment(environment);
    process->setProgram(QStringLiteral(VEXO_BINARY));
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the text of an earlier run under the same name, so two runners in one home need
    // different names to be told apart.
    process->setStandardOutputFile(outputPath, QIODevice::Append);
}

// A failed check leaves a test early, so a program still running is killed and waited for here.
ProgramRunner::~ProgramRunner()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(30000);
    }
}

void ProgramRunner::setProgram(const QString &path)
{
    process->setProgram(path);
}

void ProgramRunner::withoutPlatform()
{
    QProcessEnvironment environment = process->processEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process->setProcessEnvironment(environment);
}

void ProgramRunner::setEnvironment(const QString &name, const QString &value)
{
    // processEnvironment returns a copy, so the change counts only after it is set back.
    QProcessEnvironment environment = process->processEnvironment();
    if (value.isEmpty())
        environment.remove(name);
    else
        environment.insert(name, value);
    process->setProcessEnvironment(environment);
}

void ProgramRunner::runAs(const TestUser &user)
{
    user.runs(*process);
}

// Replaces the merged mode set by the constructor; until then this runner writes nothing to
// errorPath.
void ProgramRunner::separateErrors()
{
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(errorPath, QIODevice::Append);
}

qint64 ProgramRunner::processId() const
{
    return process->processId();
}

void ProgramRunner::useDefaultApplicationDir()
{
    QProcessEnvironment environment = process->processEnvironment();
    environment.remove(QStringLiteral("VEXO_HOME"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), homeDir + QLatin1String("/.local/share"));
    process->setProcessEnvironment(environment);
}

void ProgramRunner::start(const QStringList &arguments)
{
    process->setArguments(arguments);
    process->start();
    process->waitForStarted(30000);
}

bool ProgramRunner::run(const QStringList &arguments, int timeoutMs)
{
    start(arguments);
    return waitForFinished(timeoutMs);
}

bool ProgramRunner::waitForListening(quint16 port, int timeoutMs)
{
    return QTest::qWaitFor(
               [&] {
                   // A program that has died ends the wait at once; the state check after the wait
                   // then turns that into false, so a crash at startup does not cost the full time
                   // limit.
                   if (process->state() == QProcess::NotRunning)
                       return true;
                   QTcpSocket probe;
                   probe.connectToHost(QHostAddress::LocalHost, port);
                   return probe.waitForConnected(200);
               },
               timeoutMs) &&
           process->state() != QProcess::NotRunning;
}

bool ProgramRunner::waitForFinished(int timeoutMs)
{
    // QProcess::waitForFinished returns false for a process that has already ended, so the state
    // is asked first.
    return process->state() == QProcess::NotRunning || process->waitForFinished(timeoutMs);
}

bool ProgramRunner::waitForOutput(const QString &text, int timeoutMs)
{
    // The whole file is read on each pass, so text printed before the call is found too.
    return QTest::qWaitFor([&] { return output().contains(text); }, timeoutMs);
}

void ProgramRunner::signal(int signalNumber)
{
    ::kill(pid_t(process->processId()), signalNumber);
}

bool ProgramRunner::isRunning() const
{
    return process->state() != QProcess::NotRunning;
}

int ProgramRunner::exitCode() const
{
    return process->exitCode();
}

QProcess::ExitStatus ProgramRunner::exitStatus() const
{
    return process->exitStatus();
}

namespace {

QString fileText(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, like one with nothing in it.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace

QString ProgramRunner::output() const
{
    return fileText(outputPath);
}

QString ProgramRunner::errorOutput() const
{
    return fileText(errorPath);
}

} // namespace vexo::test
