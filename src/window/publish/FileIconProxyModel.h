#pragma once

#include <QIdentityProxyModel>

#include <memory>

class QFileIconProvider;

// Shows a published directory's model with the desktop's icon for each file and
// subdirectory in the name column; everything else passes through unchanged.
class FileIconProxyModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    explicit FileIconProxyModel(QObject *parent = nullptr);
    ~FileIconProxyModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    std::unique_ptr<QFileIconProvider> iconProvider;
};
