/*
 * Turns an argument list into checked options, and those options back into an argument list. parse
 * works in stages, syntax first, then help and version, then the values and their combinations,
 * and stops at the first problem with its text in error. forwardedArguments reads the options
 * parse stored, so it is of use only after parse returned Run. What it gives is parsed again by
 * the receiving copy, so both methods have to agree on spelling and order.
 */
#include "core/CommandLine.h"

#include "common/PathHelpers.h"
#include "publish/ShareLinks.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Made absolute here, against the working directory of whoever typed it: a second copy
// hands it to the running copy, which has a working directory of its own. An existing
// directory is given in its canonical form (links resolved), one that is gone in its cleaned
// form, so that the running copy can still find it among the published ones.
QString absoluteDir(const QString &dir)
{
    const QString canonical = canonicalDirectory(dir);
    return QDir::toNativeSeparators(canonical.isEmpty() ? cleanAbsolutePath(dir) : canonical);
}

// A line feed would split the value in two when the command line is handed over, one line
// per argument: a directory named "x\n--remove\n/srv/films" must not become an action.
bool hasLineBreak(const QString &value)
{
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
}

QStringList absoluteDirs(const QStringList &dirs)
{
    QStringList result;
    for (const QString &dir : dirs)
        result.append(absoluteDir(dir));
    return result;
}

} // namespace

CommandLine::CommandLine() = default;

// The unique_ptr needs the complete QCommandLineParser to delete it, and the header only declares
// that class, so constructor and destructor are defined here.
CommandLine::~CommandLine() = default;

bool CommandLineOptions::hasDirectoryActions() const
{
    // An export counts by its form alone, so exporting all directories, with exportDir empty, is
    // an action too. The exit request and the questions are not.
    return !publishDirs.isEmpty() || !updateDirs.isEmpty() || !removeDirs.isEmpty() ||
           !exportForm.isEmpty();
}

CommandLine::Result CommandLine::parse(const QStringList &arguments)
{
    // Cleared first, so that a second call inherits nothing from the one before; value(0) gives an
    // empty program for an empty list.
    parsed = CommandLineOptions();
    error.clear();
    program = arguments.value(0);

    // A fresh parser for each call, because Qt refuses to add an option name that a parser already
    // has.
    parser = std::make_unique<QCommandLineParser>();
    QCommandLineParser &parser = *this->parser;
    // Without this mode Qt would read "-exit" as the four short options e, x, i and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Publishes directories of movie files as seeded torrents and serves "
                       "them over HTTP."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run every service without window and "
                                                     "tray icon; stop with SIGTERM."));
    const QCommandLineOption home(QStringLiteral("home"),
                                  QStringLiteral("Use <dir> as the application directory "
                                                 "(config.ini, metadata, torrents, log)."),
                                  QStringLiteral("dir"));
    const QCommandLineOption publish(QStringLiteral("publish"),
                                     QStringLiteral("Publish the directory <dir>."),
                                     QStringLiteral("dir"));
    const QCommandLineOption update(QStringLiteral("update"),
                                    QStringLiteral("Rescan the published directory <dir>."),
                                    QStringLiteral("dir"));
    const QCommandLineOption remove(QStringLiteral("remove"),
                                    QStringLiteral("Stop publishing the directory <dir>."),
                                    QStringLiteral("dir"));
    const QCommandLineOption exportLinks(
        QStringLiteral("export"),
        QStringLiteral("Export the links of every published directory, or of the one given "
                       "as [dir], in the form http, magnet or vexo."),
        QStringLiteral("form"));
    QCommandLineOption exit(QStringLiteral("exit"),
                            QStringLiteral("Ask the running copy to quit."));
    const QCommandLineOption status(QStringLiteral("status"),
                                    QStringLiteral("Print the running copy's status."));
    const QCommandLineOption list(QStringLiteral("list"),
                                  QStringLiteral("Print every published file of all directories, "
                                                 "or of the one given as [dir], with its state "
                                                 "and HTTP link."));
    const QCommandLineOption json(
        QStringLiteral("json"), QStringLiteral("With --status or --list (or both): print one JSON "
                                               "document."));
    parser.addOptions(
        {headless, home, publish, update, remove, exportLinks, exit, status, list, json});
    // An option takes a single value in Qt's parser, so the optional directory after --export or
    // --list arrives as a positional argument and is assigned to one of them further down.
    parser.addPositionalArgument(
        QStringLiteral("[dir]"),
        QStringLiteral("With --export or --list: the directory to export or list."));

    // parse and not process: process prints the error and ends the program itself, which a bad
    // command line forwarded to the running copy must not do.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return Error;
    }
    // addHelpOption also registers --help-all, which the returned option does not cover. Help and
    // version come before the checks of the values, so a wrong path beside --help is no error.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all")))
        return Help;
    if (parser.isSet(versionOption))
        return Version;

    parsed.headless = parser.isSet(headless);
    parsed.exit = parser.isSet(exit);
    parsed.status = parser.isSet(status);
    parsed.list = parser.isSet(list);
    parsed.json = parser.isSet(json);
    if (parsed.json && !parsed.isQuery()) {
        error = QStringLiteral("--json goes with --status or --list.");
        return Error;
    }
    if (parser.isSet(home)) {
        parsed.home = parser.value(home);
        // An empty home in the options means that --home was not given, so "--home=" is refused
        // here instead of passing for that. The value stays as typed, since it is not forwarded.
        if (parsed.home.isEmpty()) {
            error = QStringLiteral("--home needs a directory.");
            return Error;
        }
    }
    const QStringList positional = parser.positionalArguments();
    for (const QStringList &values :
         {parser.values(publish), parser.values(update), parser.values(remove), positional}) {
        for (const QString &value : values) {
            if (hasLineBreak(value)) {
                error = QStringLiteral("A path with a line break cannot be handed to the "
                                       "running copy.");
                return Error;
            }
        }
    }
    parsed.publishDirs = absoluteDirs(parser.values(publish));
    parsed.updateDirs = absoluteDirs(parser.values(update));
    parsed.removeDirs = absoluteDirs(parser.values(remove));
    // Only --publish needs a directory that exists. --update and --remove pass without this check,
    // so that a published directory deleted from disk can still be removed.
    for (const QString &dir : std::as_const(parsed.publishDirs)) {
        if (!QFileInfo(dir).isDir()) {
            error = QStringLiteral("Not a directory: %1").arg(dir);
            return Error;
        }
    }

    // With both options given, a single path could belong to either. "--export http --list /films"
    // is refused, while "--export http --list" exports and lists all directories.
    if (parsed.list) {
        if (parser.isSet(exportLinks) && !positional.isEmpty()) {
            error = QStringLiteral("Give the directory to --export or to --list, not both.");
            return Error;
        }
        if (positional.size() > 1) {
            error = QStringLiteral("--list takes one directory at most.");
            return Error;
        }
        if (!positional.isEmpty())
            parsed.listDir = absoluteDir(positional.first());
    }
    if (parser.isSet(exportLinks)) {
        // Kept in lower case, so "--export HTTP" works and is forwarded as "http"; the error text
        // quotes what was typed.
        parsed.exportForm = parser.value(exportLinks).toLower();
        if (!linkFormNamed(parsed.exportForm)) {
            error = QStringLiteral("Unknown export form '%1' (http, magnet or vexo).")
                        .arg(parser.value(exportLinks));
            return Error;
        }
        if (positional.size() > 1) {
            error = QStringLiteral("--export takes one directory at most.");
            return Error;
        }
        if (!positional.isEmpty())
            parsed.exportDir = absoluteDir(positional.first());
    } else if (!positional.isEmpty() && !parsed.list) {
        // A path on its own, such as "/srv/films", is no request to publish it.
        error = QStringLiteral("Unexpected argument '%1'.").arg(positional.first());
        return Error;
    }
    // A script reads what --json prints as one document; the lines an action prints would
    // spoil it.
    if (parsed.json && (parsed.hasDirectoryActions() || parsed.exit)) {
        error = QStringLiteral("--json goes with --status and --list alone; give --publish, "
                               "--update, --remove, --export and --exit without it.");
        return Error;
    }
    return Run;
}

QString CommandLine::helpText() const
{
    // Empty until parse has run, since the options are described in the parser that parse creates.
    return parser ? parser->helpText() : QString();
}

QString CommandLine::versionText()
{
    return QStringLiteral("vexo-source-server %1").arg(QLatin1String(VEXO_VERSION));
}

QStringList CommandLine::forwardedArguments() const
{
    // With nothing to forward, the list holds just the program path, which parse skips as the
    // first argument.
    QStringList arguments{program};
    // The option is repeated before each value: two directories become "--publish /a --publish
    // /b", which parse gathers again with values().
    const auto add = [&arguments](const char *option, const QStringList &values) {
        for (const QString &value : values)
            arguments << QLatin1String(option) << value;
    };
    add("--publish", parsed.publishDirs);
    add("--update", parsed.updateDirs);
    add("--remove", parsed.removeDirs);
    // parse lets exportDir or listDir be set, but not both, so at most one positional argument
    // goes out and the receiving parse accepts it.
    if (!parsed.exportForm.isEmpty()) {
        arguments << QStringLiteral("--export") << parsed.exportForm;
        if (!parsed.exportDir.isEmpty())
            arguments << parsed.exportDir;
    }
    if (parsed.status)
        arguments << QStringLiteral("--status");
    if (parsed.list) {
        arguments << QStringLiteral("--list");
        if (!parsed.listDir.isEmpty())
            arguments << parsed.listDir;
    }
    if (parsed.json)
        arguments << QStringLiteral("--json");
    // remoteRequest searches the arguments for this exact spelling or "--exit", apart from what
    // parse makes of them.
    if (parsed.exit)
        arguments << QStringLiteral("-exit");
    return arguments;
}
