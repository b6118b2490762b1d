#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QCommandLineParser;

// What the operator asked for on the command line.
struct CommandLineOptions
{
    bool headless = false;
    QString home;
    QStringList publishDirs;
    QStringList updateDirs;
    QStringList removeDirs;
    // "http", "magnet" or "vexo"; empty when nothing is to be exported.
    QString exportForm;
    // The published directory whose links are exported; empty for all of them.
    QString exportDir;
    // "-exit" / "--exit": acted on only when it comes from a second copy.
    bool exit = false;
    // Questions for the running copy: its status, the published files of one directory
    // (listDir) or of all, as text or as JSON.
    bool status = false;
    bool list = false;
    QString listDir;
    bool json = false;

    // True when there is something for the running copy to do on the published directories.
    bool hasDirectoryActions() const;
    // True for --status and --list, which only a running copy can answer.
    bool isQuery() const { return status || list; }
};

// The program's command line:
//   --headless            run every service without window and tray
//   --home DIR            the application directory
//   --publish DIR         publish a directory (repeatable)
//   --update DIR          rescan a published directory (repeatable)
//   --remove DIR          stop publishing a directory (repeatable)
//   --export FORM [DIR]   export the links of one or all published directories
//   --status [--json]     the running copy's status
//   --list [DIR] [--json] the published files of one or all directories
//   --help, --version
// A single dash works as well as two ("-exit" is the historic spelling of the exit request).
class CommandLine
{
public:
    enum Result { Run, Help, Version, Error };

    CommandLine();
    ~CommandLine();

    // arguments: the program path first. Directory values are made absolute against the
    // current working directory; "--publish" must name an existing directory.
    Result parse(const QStringList &arguments);

    const CommandLineOptions &options() const { return parsed; }
    QString errorText() const { return error; }
    // The usage line names the program only once a QCoreApplication exists.
    QString helpText() const;
    static QString versionText();

    // The argument list a second copy hands to the running copy: the program path, then the
    // directory actions with absolute paths (the running copy has its own working directory)
    // and "-exit" when asked for. --home and --headless only concern the copy that starts.
    QStringList forwardedArguments() const;

private:
    QString program;
    CommandLineOptions parsed;
    QString error;
    std::unique_ptr<QCommandLineParser> parser;
};
