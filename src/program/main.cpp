#include "admin/AdminServer.h"
#include "common/AppPaths.h"
#include "common/OpenFileLimit.h"
#include "core/CommandAnswer.h"
#include "core/CommandLine.h"
#include "core/CommandRunner.h"
#include "core/MessageLog.h"
#include "core/SingleInstance.h"
#include "core/SourceServer.h"
#include "core/UnixSignalWatcher.h"
#include "core/WindowFrontEnd.h"
#include "core/WindowModule.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

QStringList rawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// Loads "<name>.qm" from the application directory, or else from the installed data
// directory; a missing catalogue leaves the texts as they are.
void installTranslator(QTranslator &translator, const QString &name)
{
    const QStringList dirs = shippedFileDirs();
    for (const QString &dir : dirs) {
        if (translator.load(dir + QLatin1Char('/') + name)) {
            QCoreApplication::installTranslator(&translator);
            qInfo() << "Translation:" << translator.filePath();
            return;
        }
    }
}

// How long a copy waits for the running copy's answer: actions held back until the
// published directories are loaded wait for the load.
constexpr int kAnswerTimeoutMs = 50000;

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("vexo-source-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXO_VERSION));
}

// The exit code of a copy that found the command channel open to another user.
constexpr int kChannelRefused = 4;

int refuseChannel(const SingleInstance &instance)
{
    print(stderr, QStringLiteral("vexo-source-server: %1\n").arg(instance.refusal()));
    return kChannelRefused;
}

// Hands the command line to the running copy and prints its answer. The exit code to end
// with; nothing when no copy runs (this copy then holds the instance, unless it only asks
// a question and ends anyway).
std::optional<int> handOver(SingleInstance &instance, const CommandLine &commandLine)
{
    const bool onlyAsks = commandLine.options().isQuery();
    const auto otherCopyRuns = [&] {
        return onlyAsks ? instance.otherCopyRuns() : instance.isRunning();
    };
    if (!otherCopyRuns())
        return instance.refusal().isEmpty() ? std::nullopt
                                            : std::optional<int>(refuseChannel(instance));
    const QString message = commandLine.forwardedArguments().join(QLatin1Char('\n'));
    QByteArray answerBytes;
    switch (instance.request(message, 5000, kAnswerTimeoutMs, &answerBytes)) {
    case SingleInstance::Outcome::Untrusted:
        return refuseChannel(instance);
    case SingleInstance::Outcome::NotDelivered:
        // It may have ended meanwhile: then this copy takes over.
        if (!otherCopyRuns())
            return instance.refusal().isEmpty() ? std::nullopt
                                                : std::optional<int>(refuseChannel(instance));
        print(stderr, QStringLiteral("vexo-source-server: the running copy did not take the "
                                     "command line; it may be quitting.\n"));
        return CommandAnswer::kRefused;
    case SingleInstance::Outcome::Acknowledged:
        return 0;
    case SingleInstance::Outcome::AnswerTimedOut:
        print(stderr, QStringLiteral("vexo-source-server: no answer from the running copy within "
                                     "%1 s; it may still carry the command out.\n")
                          .arg(kAnswerTimeoutMs / 1000));
        return CommandAnswer::kRefused;
    case SingleInstance::Outcome::Dropped:
        print(stderr, QStringLiteral("vexo-source-server: the running copy ended before it "
                                     "answered.\n"));
        return CommandAnswer::kRefused;
    case SingleInstance::Outcome::Answered:
        break;
    }
    CommandAnswer answer;
    if (!CommandAnswer::fromJson(answerBytes, &answer)) {
        print(stderr, QStringLiteral("vexo-source-server: the running copy's answer is "
                                     "unreadable.\n"));
        return CommandAnswer::kRefused;
    }
    print(stdout, answer.output);
    print(stderr, answer.error);
    return answer.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    MessageLog::install();

    CommandLine commandLine;
    switch (commandLine.parse(rawArguments(argc, argv))) {
    case CommandLine::Error:
        print(stderr, QStringLiteral("vexo-source-server: %1\nTry 'vexo-source-server --help'.\n")
                          .arg(commandLine.errorText()));
        return 2;
    case CommandLine::Help: {
        QCoreApplication core(argc, argv);
        print(stdout, commandLine.helpText());
        return 0;
    }
    case CommandLine::Version:
        print(stdout, CommandLine::versionText() + QLatin1Char('\n'));
        return 0;
    case CommandLine::Run:
        break;
    }
    const CommandLineOptions &options = commandLine.options();
    if (!options.home.isEmpty())
        setApplicationDirOverride(options.home);
    // Without a display a window cannot be shown anyway: such a copy still hands its command
    // line on, or runs headless.
    const bool headless = options.headless || !hasDisplay();

    // A copy that only talks to the running copy, and a headless copy, are plain event
    // loops: no widget, no platform plugin, no display, nothing said about the desktop
    // session. Only a copy that shows the window loads the window module and turns into a
    // widget application.
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    nameApplication();
    auto instance = std::make_unique<SingleInstance>(QStringLiteral("vorlane"), applicationDir());
    if (const std::optional<int> code = handOver(*instance, commandLine))
        return *code;
    if (options.isQuery()) {
        print(stderr, QStringLiteral("vexo-source-server: no copy runs in %1\n")
                          .arg(QDir::toNativeSeparators(applicationDir())));
        return 3;
    }
    QString dirError;
    if (!makeApplicationDir(&dirError)) {
        print(stderr, QStringLiteral("vexo-source-server: %1\n").arg(dirError));
        return 1;
    }
    WindowModule windowModule;
    std::unique_ptr<WindowFrontEnd> frontEnd;
    if (!headless) {
        frontEnd = windowModule.load();
        if (!frontEnd) {
            print(stderr, QStringLiteral("vexo-source-server: cannot show the window: %1\n")
                              .arg(windowModule.errorText()));
            return 1;
        }
        // The instance is taken again under the widget application; a copy that started
        // in between gets the command line instead.
        instance.reset();
        app.reset();
        app = frontEnd->createApplication(argc, argv);
        nameApplication();
        instance = std::make_unique<SingleInstance>(QStringLiteral("vorlane"), applicationDir());
        if (const std::optional<int> code = handOver(*instance, commandLine))
            return *code;
    }

    QCoreApplication::addLibraryPath(applicationDir() + QLatin1String("/plugins"));
    QTranslator qtTranslator;
    installTranslator(qtTranslator, QStringLiteral("qt_zh_CN"));
    QTranslator programTranslator;
    installTranslator(programTranslator, QStringLiteral("vorlane_zh_CN"));

    if (headless) {
        MessageLog::install(applicationDir() + QLatin1String("/vexo-source-server.log"));
        qInfo() << "Running headless in" << applicationDir();
    }
    if (options.exit)
        qInfo() << "Ignoring the exit request: no other copy runs";
    // Before the engine and the HTTP server open anything: both take a descriptor for every
    // client, peer and file.
    const quint64 openFiles = openFileLimit();
    const quint64 raisedOpenFiles = raiseOpenFileLimit();
    if (raisedOpenFiles != openFiles)
        qInfo() << "Open file limit raised from" << openFiles << "to" << raisedOpenFiles;
    else
        qInfo() << "Open file limit:" << openFiles;

    UnixSignalWatcher signalWatcher;
    signalWatcher.watch(SIGTERM);
    signalWatcher.watch(SIGINT);

    auto server = std::make_unique<SourceServer>();
    CommandRunner &commands = server->commands();
    QObject::connect(instance.get(), &SingleInstance::requestReceived, &commands,
                     &CommandRunner::remoteRequest);
    server->start();
    // The dashboard, the JSON API and the metrics, for the window copy and the headless one.
    auto admin = std::make_unique<AdminServer>(*server);
    admin->start();

    if (frontEnd)
        frontEnd->showWindow(*server, *instance);

    commands.run(options);
    const int code = QCoreApplication::exec();
    qInfo() << "Shutting down";
    server->beginShutdown();

    if (frontEnd)
        frontEnd->closeWindow();
    admin.reset();
    server.reset();
    qInfo() << "Stopped";
    return code;
}
