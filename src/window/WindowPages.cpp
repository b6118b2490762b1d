#include "window/WindowPages.h"

#include "core/ServerStatus.h"
#include "core/SourceServer.h"
#include "http/TcpServerThread.h"
#include "publish/DirectoryActions.h"
#include "publish/Publisher.h"
#include "window/ActionReportLog.h"
#include "window/NavigationNames.h"
#include "window/monitor/OnlineUserDialog.h"
#include "window/monitor/StatusInfoDialog.h"
#include "window/monitor/TransferListWidget.h"
#include "window/monitor/UserRequestFilesWidget.h"
#include "window/publish/ExportLinksDialog.h"
#include "window/publish/FileManagerDialog.h"
#include "window/publish/LinksFileEditor.h"
#include "window/publish/NewPublicDialog.h"
#include "window/settings/OptionsDialog.h"

#include <utility>

WindowPages::WindowPages(SourceServer &server, QWidget *parent)
    : QStackedWidget(parent), server(server)
{
    setObjectName(QStringLiteral("pages"));
    Publisher &publishing = server.publisher();
    statusInfoPage = new StatusInfoDialog(server.settings(), server.engine(), this);
    newPublicPage = new NewPublicDialog(server.settings(), this);
    dirManagerPage = new FileManagerDialog(publishing, this);
    exportLinksPage = new ExportLinksDialog(server.settings(), this);
    userRequestsPage = new UserRequestFilesWidget(server.engine(), this);
    transferPage = new TransferListWidget(server.engine(), this);
    onlineUsersPage = new OnlineUserDialog(server.engine(), this);
    optionsPage = new OptionsDialog(server.settings(), this);

    namespace names = NavigationNames;
    const std::pair<QWidget *, QString> titledPages[] = {
        {statusInfoPage, names::statusInformation()},
        {newPublicPage, names::newPublicDirectory()},
        {dirManagerPage, names::publicDirectoryList()},
        {exportLinksPage, names::exportLinks()},
        {userRequestsPage, names::userRequestsFiles()},
        {transferPage, names::downloadingFiles()},
        {onlineUsersPage, names::onlineUsers()},
        {optionsPage, names::options()},
    };
    for (const auto &[page, title] : titledPages) {
        page->setWindowTitle(title);
        addWidget(page);
    }

    connect(statusInfoPage, &StatusInfoDialog::updateStatusInfo, this,
            &WindowPages::updateStatusInfo);
    // The page's advertisement text has reached the "Comment" setting already.
    connect(newPublicPage, &NewPublicDialog::newPublic, this, [&publishing](const QString &dir) {
        logRefusedAction(DirectoryActions(publishing).publish(dir));
    });
    connect(&publishing, &Publisher::linksFileWritten, this, &openLinksFileInEditor);
    connect(exportLinksPage, &ExportLinksDialog::exportLinks, this,
            [&publishing] { publishing.exportLinksBySettings(); });
    // The status page shows the new limits before the window looks at the HTTP port.
    connect(optionsPage, &OptionsDialog::settingsChanged, statusInfoPage,
            &StatusInfoDialog::settingsChanged);
}

WindowPages::~WindowPages() = default;

void WindowPages::showPage(const QString &text)
{
    for (int i = 0; i < count(); ++i) {
        if (widget(i)->windowTitle() == text) {
            setCurrentIndex(i);
            break;
        }
    }
}

void WindowPages::updateStatusInfo()
{
    const TcpServerThread &http = server.httpServer();
    if (!http.isRunning()) {
        statusInfoPage->clearServerInfo();
        return;
    }
    const Publisher &publishing = server.publisher();
    statusInfoPage->showServerInfo({QVariant::fromValue(http.sentBytes()), publishing.dirCount(),
                                    publishing.fileCount(), publishing.publicedCount(),
                                    QVariant::fromValue(server.status().httpUploadRate())});
}
