#pragma once

#include <QWidget>

#include <memory>

class ApplicationSettings;

// The page on which the operator picks the form of exported links (HTTP, magnet or VEXO)
// and, optionally, a time range of publication. "Ok" stores the choice in the settings and
// asks for the export with exportLinks(); the controls are not read back from the settings
// and keep what the operator set while the page lives.
class ExportLinksDialog : public QWidget
{
    Q_OBJECT
public:
    // The settings store must outlive the page.
    explicit ExportLinksDialog(ApplicationSettings &settings, QWidget *parent = nullptr);
    ~ExportLinksDialog() override;

signals:
    void exportLinks();

public slots:
    void okClicked();

private:
    struct Ui;
    ApplicationSettings &settings;
    std::unique_ptr<Ui> ui;
};
