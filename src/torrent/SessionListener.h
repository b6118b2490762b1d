#pragma once

#include <QThread>

#include <libtorrent/fwd.hpp>

#include <utility>

// The session's listen socket and the network services that follow it: asks the session to
// listen on a port range, follows its answer, and once listening starts DHT, local peer
// discovery, UPnP and NAT-PMP (all off under loopback).
class SessionListener
{
public:
    enum class State { Idle, Pending, Listening, Failed };

    explicit SessionListener(lt::session &session);

    // The answer arrives as alerts, handed to succeeded and failed.
    void begin(const std::pair<int, int> &portRange);
    void succeeded(const lt::listen_succeeded_alert &alert);
    void failed(const lt::listen_failed_alert &alert);
    State state() const { return current; }
    // The TCP port the session listens on; 0 unless listening.
    int port() const { return current == State::Listening ? boundPort : 0; }
    void startServices();

private:
    lt::session &session;
    State current = State::Idle;
    int boundPort = 0;
    // The services' thread, where every call but those said to be safe elsewhere comes from.
    QThread *const servicesThread = QThread::currentThread();
};
