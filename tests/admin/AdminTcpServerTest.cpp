#include "admin/AdminTcpServer.h"

#include "TestEnvironment.h"

#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// One client of a scenario: where it connects from, and what it has done before the
// newcomer comes.
struct Client
{
    enum Kind { Silent, SentBytes, ShowedToken };
    int address; // 127.0.0.<address>
    Kind kind;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Client>)

// Who gives way to a newcomer when the listener is full, with real connections on loopback
// addresses and small limits.
class AdminTcpServerTest : public QObject
{
    Q_OBJECT
private slots:
    void newcomer_data();
    void newcomer();
};

void AdminTcpServerTest::newcomer_data()
{
    QTest::addColumn<int>("maxConnections");
    QTest::addColumn<int>("maxPerAddress");
    QTest::addColumn<std::vector<Client>>("clients");
    QTest::addColumn<int>("newcomerAddress");
    // The client closed to make room; -1 for none.
    QTest::addColumn<int>("givesWay");
    QTest::addColumn<bool>("newcomerAdmitted");

    using C = Client;
    QTest::newRow("room left") << 3 << 3 << std::vector<C>{{2, C::Silent}, {2, C::Silent}} << 2
                               << -1 << true;
    QTest::newRow("full: the oldest gives way")
        << 2 << 2 << std::vector<C>{{2, C::Silent}, {3, C::Silent}} << 4 << 0 << true;
    QTest::newRow("full: one that showed the token never does")
        << 2 << 2 << std::vector<C>{{2, C::ShowedToken}, {3, C::Silent}} << 4 << 1 << true;
    QTest::newRow("full of the operator's: the newcomer is refused")
        << 2 << 2 << std::vector<C>{{2, C::ShowedToken}, {3, C::ShowedToken}} << 4 << -1 << false;
    QTest::newRow("address at its share: its own oldest gives way")
        << 4 << 2 << std::vector<C>{{2, C::Silent}, {3, C::Silent}, {3, C::Silent}} << 3 << 1
        << true;
    QTest::newRow("address at its share of the operator's: refused with places free")
        << 4 << 2 << std::vector<C>{{3, C::ShowedToken}, {3, C::ShowedToken}} << 3 << -1 << false;
    // A request that has come but is not read yet may carry the token.
    QTest::newRow("unread request does not give way")
        << 2 << 2 << std::vector<C>{{2, C::SentBytes}, {3, C::Silent}} << 4 << 1 << true;
    QTest::newRow("all with unread requests: the newcomer is refused")
        << 2 << 2 << std::vector<C>{{2, C::SentBytes}, {3, C::SentBytes}} << 4 << -1 << false;
}

void AdminTcpServerTest::newcomer()
{
    QFETCH(int, maxConnections);
    QFETCH(int, maxPerAddress);
    QFETCH(std::vector<Client>, clients);
    QFETCH(int, newcomerAddress);
    QFETCH(int, givesWay);
    QFETCH(bool, newcomerAdmitted);

    AdminTcpServer::Limits limits;
    limits.maxConnections = maxConnections;
    limits.maxPerAddress = maxPerAddress;
    AdminTcpServer server(limits);
    QVERIFY(server.listenOn(QHostAddress::LocalHost, 0));
    // Nothing reads the connections here: bytes sent stay unread, as they are for a moment
    // when connections are taken in a burst.
    std::vector<QTcpSocket *> accepted;
    // Announced after every connection, also one that was refused.
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            accepted.push_back(socket);
    });

    const auto connectFrom = [&server](int address) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(address)));
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        return socket;
    };
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const Client &client : clients) {
        sockets.push_back(connectFrom(client.address));
        QVERIFY(sockets.back()->waitForConnected(10000));
        QTRY_COMPARE(accepted.size(), sockets.size());
        QTcpSocket *own = accepted.back();
        if (client.kind == Client::SentBytes) {
            sockets.back()->write("GET /api/status HTTP/1.1\r\n");
            QTRY_VERIFY(own->bytesAvailable() > 0);
        } else if (client.kind == Client::ShowedToken) {
            server.authorise(own);
        }
    }
    QCOMPARE(server.openConnections(), int(clients.size()));

    const std::unique_ptr<QTcpSocket> newcomer = connectFrom(newcomerAddress);
    QVERIFY(newcomer->waitForConnected(10000));
    if (newcomerAdmitted) {
        QTRY_COMPARE(accepted.size(), clients.size() + 1);
    } else {
        QTRY_COMPARE(newcomer->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(accepted.size(), clients.size());
    }
    if (givesWay >= 0)
        QTRY_COMPARE(sockets[size_t(givesWay)]->state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(100);
    for (size_t i = 0; i < sockets.size(); ++i) {
        if (int(i) != givesWay)
            QVERIFY2(sockets[i]->state() == QAbstractSocket::ConnectedState,
                     qPrintable(QStringLiteral("client %1 was closed").arg(i)));
    }
    QCOMPARE(server.openConnections(),
             int(clients.size()) + (newcomerAdmitted ? 1 : 0) - (givesWay >= 0 ? 1 : 0));
}

VEXO_TEST_MAIN(AdminTcpServerTest)
#include "AdminTcpServerTest.moc"
