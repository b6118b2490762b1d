#include "app/CommandLine.h"
#include "app/CommandRunner.h"
#include "app/MainWindow.h"
#include "app/MessageLog.h"
#include "app/SingleInstance.h"
#include "app/SourceServer.h"
#include "app/UnixSignalWatcher.h"
#include "common/AppPaths.h"
#include "common/OpenFileLimit.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <memory>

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

    // A headless copy is a plain event loop: no widget, no platform plugin, no display.
    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        // Lets Wayland desktops match the window to the installed menu entry and its icon;
        // the installed icon theme sizes are sharper than the built-in one where they exist.
        QGuiApplication::setDesktopFileName(QStringLiteral("vexo-source-server"));
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vexo-source-server"),
                                                     QIcon(QStringLiteral(":/images/128.png"))));
    }
    QCoreApplication::setApplicationName(QStringLiteral("vexo-source-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXO_VERSION));
    SingleInstance instance(QStringLiteral("vorlane"), applicationDir());

    QCoreApplication::addLibraryPath(applicationDir() + QLatin1String("/plugins"));
    QTranslator qtTranslator;
    installTranslator(qtTranslator, QStringLiteral("qt_zh_CN"));
    QTranslator programTranslator;
    installTranslator(programTranslator, QStringLiteral("vorlane_zh_CN"));

    const QStringList arguments = commandLine.forwardedArguments();
    if (instance.isRunning()) {
        if (instance.sendMessage(arguments.join(QLatin1Char('\n')), 5000))
            return 0;
        if (instance.isRunning()) {
            qWarning("Message could not be send, maybe it was in the process of quitting");
            return 0;
        }
    }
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
    QObject::connect(&instance, &SingleInstance::messageReceived, &commands,
                     &CommandRunner::remoteArguments);
    server->start();

    std::unique_ptr<MainWindow> window;
    if (!headless) {
        window = std::make_unique<MainWindow>(*server);
        window->show();
        QObject::connect(&instance, &SingleInstance::messageReceived, window.get(),
                         &MainWindow::activate);
        // Without a tray icon nothing else brings a hidden window back.
        if (!window->systemTrayIcon())
            QObject::connect(&commands, &CommandRunner::windowWanted, window.get(), &QWidget::show);
    }

    commands.run(options);
    const int code = QCoreApplication::exec();
    qInfo() << "Shutting down";

    window.reset();
    server.reset();
    qInfo() << "Stopped";
    return code;
}
