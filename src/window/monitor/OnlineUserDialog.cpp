#include "window/monitor/OnlineUserDialog.h"

#include "models/Formatters.h"
#include "models/ItemModel.h"
#include "torrent/PeerRow.h"
#include "torrent/TorrentManager.h"
#include "window/monitor/SizeHintItemDelegate.h"

#include <QFile>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QVector>

namespace {

QList<QVariant> peerHeaders()
{
    return {QObject::tr("IP"),       QObject::tr("FileName"),   QObject::tr("Connection"),
            QObject::tr("Client"),   QObject::tr("Progress"),   QObject::tr("Down Speed"),
            QObject::tr("Up Speed"), QObject::tr("Downloaded"), QObject::tr("Uploaded")};
}

} // namespace

OnlineUserDialog::OnlineUserDialog(TorrentManager &engine, QWidget *parent)
    : QWidget(parent), layout(new QVBoxLayout(this)), view(new QTreeView(this)),
      model(new ItemModel(peerHeaders(), this)), delegate(new SizeHintItemDelegate(this)),
      timer(new QTimer(this)), manager(engine)
{
    view->setModel(model);
    view->setItemDelegate(delegate);
    view->setSortingEnabled(true);
    view->setRootIsDecorated(false);
    // File names are full paths that begin alike: cut in the middle, with the whole path as
    // the cell's tooltip.
    view->setTextElideMode(Qt::ElideMiddle);
    layout->setContentsMargins(0, 25, 0, 0);
    layout->addWidget(view);

    connect(timer, &QTimer::timeout, this, &OnlineUserDialog::timeout);
    timer->start(2000);
}

OnlineUserDialog::~OnlineUserDialog() = default;

QString OnlineUserDialog::connectionTypeName(int connectionType)
{
    const char *text = PeerRow::connectionTypeText(connectionType);
    return text ? tr(text) : QString();
}

QList<QVariant> OnlineUserDialog::rowValues(const PeerRow &peer)
{
    return {peer.address,
            peer.fileName,
            connectionTypeName(peer.connectionType),
            peer.client,
            QString::asprintf("%0.1f%%", double(peer.progress) * 100),
            formatSpeed(peer.downloadRate),
            formatSpeed(peer.uploadRate),
            formatSize(peer.downloaded),
            formatSize(peer.uploaded)};
}

void OnlineUserDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    timeout();
}

void OnlineUserDialog::timeout()
{
    if (!isVisible())
        return;
    // The engine keeps which torrents have connections: only those are asked for their
    // peers, however many torrents it seeds.
    showPeers(manager.connectedPeers());
}

void OnlineUserDialog::showPeers(const QVector<PeerRow> &peers)
{
    // Hidden meanwhile: the first visible tick brings the page up to date.
    if (!isVisible())
        return;
    model->setRowCount(peers.size());
    rowFlags.resize(peers.size());
    for (int i = 0; i < peers.size(); ++i)
        showRow(i, peers.at(i));
}

void OnlineUserDialog::showRow(int row, const PeerRow &peer)
{
    const QString flag = peer.country.toLower();
    if (rowFlags.at(row) != flag) {
        rowFlags[row] = flag;
        model->setData(model->index(row, 0), flagOf(flag), Qt::DecorationRole);
    }
    const QList<QVariant> values = rowValues(peer);
    if (model->rowValues(row) != values)
        model->setRowValues(row, values);
}

QVariant OnlineUserDialog::flagOf(const QString &country)
{
    // Flags are named by lower-case code; a country without a flag shows no icon.
    auto found = flags.find(country);
    if (found == flags.end()) {
        const QString path = QStringLiteral(":/flags/%1.png").arg(country);
        found = flags.insert(country, QFile::exists(path) ? QIcon(path) : QIcon());
    }
    return found->isNull() ? QVariant() : QVariant(*found);
}
