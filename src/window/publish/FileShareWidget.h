#pragma once

#include <QWidget>

#include <memory>

// The link display below the published files: the HTTP link and the VEXO link of the file
// last clicked, each read-only with a button that copies it to the clipboard. It keeps the
// last links until other links are set.
class FileShareWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FileShareWidget(QWidget *parent = nullptr);
    ~FileShareWidget() override;

    // Shows both links with their beginnings in view.
    void setLinks(const QString &httpLink, const QString &vexoLink);

public slots:
    void copyP2pLink();
    void copyMagnet();

private:
    struct Ui;
    std::unique_ptr<Ui> ui;
};
