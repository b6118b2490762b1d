#pragma once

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

// The window's pages, one above the other, each titled with the name of its navigation
// node: built over the core's services and wired to them. The status page gets its figures
// from here, a new directory goes to the publisher, and the options page's changes reach
// the status page before anyone else.
class WindowPages : public QStackedWidget
{
    Q_OBJECT
public:
    explicit WindowPages(SourceServer &server, QWidget *parent = nullptr);
    ~WindowPages() override;

    // Shows the page titled text; the current page stays when none is.
    void showPage(const QString &text);

    FileManagerDialog *directoryManager() const { return dirManagerPage; }
    OptionsDialog *options() const { return optionsPage; }

public slots:
    // The status page's figures: the HTTP server's, while it runs, and the publisher's counts.
    void updateStatusInfo();

private:
    SourceServer &server;
    StatusInfoDialog *statusInfoPage;
    NewPublicDialog *newPublicPage;
    FileManagerDialog *dirManagerPage;
    ExportLinksDialog *exportLinksPage;
    UserRequestFilesWidget *userRequestsPage;
    TransferListWidget *transferPage;
    OnlineUserDialog *onlineUsersPage;
    OptionsDialog *optionsPage;
};
