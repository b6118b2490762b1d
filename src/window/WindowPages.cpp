/*
 * Creates eight pages over the server's settings, engine and publisher, and enters each in both
 * the stack and a map by PageId. From then on, switching and titling pages go through the map.
 * Signals carry requests from the pages to the publisher, while the status page asks for its
 * figures and updateStatusInfo hands them over.
 */
#include "window/WindowPages.h"

#include "core/ServerStatus.h"
#include "core/SourceServer.h"
#include "http/TcpServerThread.h"
#include "publish/DirectoryActions.h"
#include "publish/Publisher.h"
#include "window/ActionReportLog.h"
#include "window/monitor/OnlineUserDialog.h"
#include "window/monitor/StatusInfoDialog.h"
#include "window/monitor/TransferListWidget.h"
#include "window/monitor/UserRequestFilesWidget.h"
#include "window/publish/ExportLinksDialog.h"
#include "window/publish/FileManagerDialog.h"
#include "window/publish/LinksFileEditor.h"
#include "window/publish/NewPublicDialog.h"
#include "window/settings/OptionsDialog.h"

#include <QEvent>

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

    // DirectoryManagement, OnlineManagement and Help are left out on purpose: with no entry in the
    // map, showPage leaves the current page as it is.
    const std::pair<QWidget *, PageId> pages[] = {
        {statusInfoPage, PageId::StatusInformation},   {newPublicPage, PageId::NewPublicDirectory},
        {dirManagerPage, PageId::PublicDirectoryList}, {exportLinksPage, PageId::ExportLinks},
        {userRequestsPage, PageId::UserRequestsFiles}, {transferPage, PageId::DownloadingFiles},
        {onlineUsersPage, PageId::OnlineUsers},        {optionsPage, PageId::Options},
    };
    for (const auto &[page, id] : pages) {
        pagesById.insert(id, page);
        // The first widget added to an empty stack becomes the current one, so the status page is
        // in front until showPage is called.
        addWidget(page);
    }
    // Must follow the loop, since it titles just what the map holds.
    retitlePages();

    connect(statusInfoPage, &StatusInfoDialog::updateStatusInfo, this,
            &WindowPages::updateStatusInfo);
    // The page's advertisement text has reached the "Comment" setting already.
    connect(newPublicPage, &NewPublicDialog::newPublic, this, [&publishing](const QString &dir) {
        // The captured reference is to the server's own Publisher, not to a local object, so this
        // can run long after the constructor; the server has to outlive the pages.
        logRefusedAction(DirectoryActions(publishing).publish(dir));
    });
    // The receiver is a plain function, so passing this as the context ends the connection when
    // the pages are destroyed.
    connect(&publishing, &Publisher::linksFileWritten, this, &openLinksFileInEditor);
    connect(exportLinksPage, &ExportLinksDialog::exportLinks, this,
            [&publishing] { publishing.exportLinksBySettings(); });
    // The status page shows the new limits before the window looks at the HTTP port.
    connect(optionsPage, &OptionsDialog::settingsChanged, statusInfoPage,
            &StatusInfoDialog::settingsChanged);
}

WindowPages::~WindowPages() = default;

void WindowPages::showPage(PageId id)
{
    // value() gives a null pointer for an id that is not in the map.
    if (QWidget *page = pagesById.value(id))
        setCurrentWidget(page);
}

void WindowPages::changeEvent(QEvent *event)
{
    // Qt sends this event after a translator is installed or removed; the titles are stored
    // strings and would otherwise stay in the old language.
    if (event->type() == QEvent::LanguageChange)
        retitlePages();
    QStackedWidget::changeEvent(event);
}

void WindowPages::retitlePages()
{
    for (auto page = pagesById.cbegin(); page != pagesById.cend(); ++page)
        page.value()->setWindowTitle(pageName(page.key()));
}

void WindowPages::updateStatusInfo()
{
    const TcpServerThread &http = server.httpServer();
    // While the HTTP server is stopped no figures are handed over, not even the publisher's
    // counts.
    if (!http.isRunning()) {
        statusInfoPage->clearServerInfo();
        return;
    }
    const Publisher &publishing = server.publisher();
    // The values are told apart by position alone: bytes sent, directories, files, published
    // files, upload rate. Reordering them would put figures under the wrong labels.
    statusInfoPage->showServerInfo({QVariant::fromValue(http.sentBytes()), publishing.dirCount(),
                                    publishing.fileCount(), publishing.publicedCount(),
                                    QVariant::fromValue(server.status().httpUploadRate())});
}
