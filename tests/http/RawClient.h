#pragma once

#include <QByteArray>
#include <QtGlobal>

// A blocking HTTP client on a plain loopback socket, for full control over what is sent
// when and how much the client is willing to receive.
class RawClient
{
public:
    // Connects to 127.0.0.1:port; receiveBuffer > 0 shrinks the socket's receive buffer.
    explicit RawClient(quint16 port, int receiveBuffer = 0);
    // Only takes the socket's descriptor: for a client that must connect at a moment when
    // the process may have no descriptor left.
    RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    ~RawClient();

    // Connects the socket of the constructor without a port to 127.0.0.1:port from the
    // given loopback address ("127.0.0.2", say; null lets the system choose), so that a
    // test can be a client of its own apart from the others. Returns whether it connected.
    bool connectTo(quint16 port, const char *sourceAddress = nullptr);

    bool isConnected() const { return fd >= 0 && connected; }
    int descriptor() const { return fd; }

    // Sends in packets of packetSize bytes (all at once for 0). The server may close early,
    // so failures are not errors here.
    void send(const QByteArray &data, int packetSize = 0);

    // Reads up to max bytes, waiting at most timeoutMs for the first of them.
    QByteArray readSome(int max, int timeoutMs = 20000);

    // Reads until the server closes the connection; gives up after timeoutMs.
    QByteArray readToEnd(int timeoutMs = 30000);

    bool closed() const { return closedByPeer; }

private:
    int fd = -1;
    bool connected = false;
    bool closedByPeer = false;
};

// A request line for path with a Host field, the given extra fields and the final empty
// line.
QByteArray httpRequest(const QByteArray &path, const QByteArray &fields = QByteArray(),
                       const QByteArray &method = "GET");

// Sends request on a new connection and returns everything the server answers.
QByteArray exchange(quint16 port, const QByteArray &request, int packetSize = 0);

// The header of a response, final empty line included; the whole text when it has no end.
QByteArray headerOf(const QByteArray &response);
// What follows the header; empty when the header has no end.
QByteArray bodyOf(const QByteArray &response);
