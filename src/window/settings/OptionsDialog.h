#pragma once

#include <QWidget>

#include <memory>

class ApplicationSettings;

// The "Options" page: the HTTP server's port, the host form used in HTTP links (one of
// this host's IPv4 addresses or a domain name), the public base links may be built on
// instead, and three per-file limits. "Apply" checks the host choice and the base, stores
// everything and announces it with settingsChanged(). The page
// reads the store once, when it is built, and keeps its contents between visits.
class OptionsDialog : public QWidget
{
    Q_OBJECT
public:
    explicit OptionsDialog(ApplicationSettings &settings, QWidget *parent = nullptr);
    ~OptionsDialog() override;

signals:
    // After a successful "Apply"; the main window restarts the HTTP service when its port
    // changed and the status page shows the new limits.
    void settingsChanged();

protected slots:
    void applyClicked();
    void radioToggled(bool checked);

private:
    struct Ui;
    std::unique_ptr<Ui> ui;
    ApplicationSettings &settings;
};
