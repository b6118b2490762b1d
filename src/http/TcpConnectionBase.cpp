#include "http/TcpConnectionBase.h"

#include <boost/asio/buffer.hpp>

TcpConnectionBase::TcpConnectionBase(boost::asio::io_context &ioContext)
    : context(ioContext), tcpSocket(ioContext)
{
}

TcpConnectionBase::~TcpConnectionBase() = default;

std::shared_ptr<TcpConnectionBase> TcpConnectionBase::clone() const
{
    return nullptr;
}

void TcpConnectionBase::connected() {}

void TcpConnectionBase::asyncRead(char *data, std::size_t size)
{
    tcpSocket.async_read_some(
        boost::asio::buffer(data, size),
        [self = shared_from_this()](const boost::system::error_code &ec, std::size_t bytes) {
            if (!ec)
                self->readCompleted(bytes);
            else
                self->close();
        });
}

void TcpConnectionBase::asyncWrite(const char *data, std::size_t size)
{
    tcpSocket.async_write_some(
        boost::asio::buffer(data, size),
        [self = shared_from_this()](const boost::system::error_code &ec, std::size_t bytes) {
            if (!ec)
                self->writeCompleted(bytes);
            else
                self->close();
        });
}

void TcpConnectionBase::startTimer(std::chrono::steady_clock::duration duration, unsigned int id)
{
    if (timers.count(id) != 0)
        return;
    auto timer = std::make_unique<boost::asio::steady_timer>(context, duration);
    timer->async_wait([self = shared_from_this(), id](const boost::system::error_code &ec) {
        self->timers.erase(id);
        if (!ec)
            self->timerCompleted(id);
    });
    timers.emplace(id, std::move(timer));
}

void TcpConnectionBase::stopTimer(unsigned int id)
{
    const auto found = timers.find(id);
    if (found != timers.end())
        found->second->cancel();
}

void TcpConnectionBase::close()
{
    boost::system::error_code ignored;
    tcpSocket.close(ignored);
    for (auto &timer : timers)
        timer.second->cancel();
    entry.leave();
}
