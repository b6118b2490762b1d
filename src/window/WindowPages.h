#pragma once

#include "window/PageId.h"

#include <QMap>
#include <QStackedWidget>

class ExportLinksDialog;
class FileManagerDialog;
class NewPublicDialog;
class OnlineUserDialog;
class OptionsDialog;
class SourceServer;
class StatusInfoDialog;
class TransferListWidget;
class UserRequestFilesWidget;

// The window's pages, one above the other, each known by the PageId of its navigation node
// and titled with that node's name in the language installed: built over the core's services and
// wired to them. The status page gets its figures from here, a new directory goes to the publisher,
// and the options page's changes reach the status page before anyone else.
class WindowPages : public QStackedWidget
{
    Q_OBJECT
public:
    explicit WindowPages(SourceServer &server, QWidget *parent = nullptr);
    ~WindowPages() override;

    // Shows the page of id; the current page stays when id has none (a group).
    void showPage(PageId id);

    FileManagerDialog *directoryManager() const { return dirManagerPage; }
    OptionsDialog *options() const { return optionsPage; }

public slots:
    // The status page's figures: the HTTP server's, while it runs, and the publisher's counts.
    void updateStatusInfo();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retitlePages();

    SourceServer &server;
    StatusInfoDialog *statusInfoPage;
    NewPublicDialog *newPublicPage;
    FileManagerDialog *dirManagerPage;
    ExportLinksDialog *exportLinksPage;
    UserRequestFilesWidget *userRequestsPage;
    TransferListWidget *transferPage;
    OnlineUserDialog *onlineUsersPage;
    OptionsDialog *optionsPage;
    QMap<PageId, QWidget *> pagesById;
};
