#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class ApplicationSettings;

// The new-publication page: the operator chooses a directory and up to four advertisement
// addresses (start, buffer, pause, stop). The addresses are kept, joined with ";", in the
// "Comment" setting, which is the comment of every torrent created from then on; "Ok" asks
// the main window to publish the directory with newPublic().
class NewPublicDialog : public QWidget
{
    Q_OBJECT
public:
    // The settings store must outlive the page.
    explicit NewPublicDialog(ApplicationSettings &settings, QWidget *parent = nullptr);
    ~NewPublicDialog() override;

    // The directory chosen last, with native separators; empty until one is chosen.
    QString directory() const { return chosenDirectory; }

signals:
    void newPublic(const QString &dir, const QString &AD);

public slots:
    void browseDir();
    void okClicked();

private:
    struct Ui;
    ApplicationSettings &settings;
    std::unique_ptr<Ui> ui;
    QString chosenDirectory;
};
