/*
 * Puts the session's listen socket on a port range and keeps a small state machine about it. begin
 * sends the settings and goes to Pending; the answer comes back later through succeeded or failed,
 * which move the state on. startServices is a separate step for after listening has begun, and
 * under loopback it leaves every discovery service off.
 */
#include "torrent/SessionListener.h"

#include "common/AppPaths.h"

#include <QString>
#include <QtDebug>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>

#include <string>

SessionListener::SessionListener(lt::session &session) : session(session) {}

void SessionListener::begin(const std::pair<int, int> &portRange)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    // Both ends are forced into 0 to 65535, and last never falls below first, so the retry count
    // cannot be negative: 7000 to 6000 becomes the single port 7000.
    const int first = qBound(0, portRange.first, 65535);
    const int last = qBound(first, portRange.second, 65535);
    const std::string interfaces =
        (loopbackOnly() ? "127.0.0.1:" : "0.0.0.0:") + std::to_string(first);
    // Compared before apply_settings, which would make the two equal.
    const bool unchanged =
        session.get_settings().get_str(lt::settings_pack::listen_interfaces) == interfaces;

    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::user_agent, "vorlane./0.16.0.0");
    pack.set_int(lt::settings_pack::active_seeds, 90000);
    pack.set_int(lt::settings_pack::active_limit, 90000);
    pack.set_str(lt::settings_pack::listen_interfaces, interfaces);
    // Counts the further ports tried after the first: 6881 to 6889 gives 8 retries.
    pack.set_int(lt::settings_pack::max_retry_port_bind, last - first);
    // Outside the range means failure, not a port the system picks.
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    current = State::Pending;
    boundPort = 0;
    session.apply_settings(std::move(pack));

    // The same interface again opens nothing new and posts no alert: either the socket is
    // already there, or it is opened once more.
    if (unchanged) {
        if (session.is_listening()) {
            current = State::Listening;
            boundPort = session.listen_port();
        } else {
            // The state stays Pending here until the alert for the reopened socket arrives.
            session.reopen_network_sockets();
        }
    }
}

void SessionListener::startServices()
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const bool wide = !loopbackOnly();
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_upnp, wide);
    pack.set_bool(lt::settings_pack::enable_natpmp, wide);
    pack.set_bool(lt::settings_pack::enable_lsd, wide);
    pack.set_bool(lt::settings_pack::enable_dht, wide);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes,
                 wide ? "router.bittorrent.com:6881,router.utorrent.com:6881,"
                        "dht.transmissionbt.com:6881,dht.libtorrent.org:25401"
                      : "");
    pack.set_int(lt::settings_pack::dht_max_peers_reply, 100);
    pack.set_int(lt::settings_pack::dht_search_branching, 5);
    pack.set_int(lt::settings_pack::dht_max_fail_count, 20);
    pack.set_int(lt::settings_pack::dht_max_torrents, 2000);
    pack.set_int(lt::settings_pack::dht_max_dht_items, 700);
    pack.set_int(lt::settings_pack::dht_max_torrent_search_reply, 20);
    pack.set_bool(lt::settings_pack::dht_restrict_routing_ips, true);
    pack.set_bool(lt::settings_pack::dht_restrict_search_ips, true);
    session.apply_settings(std::move(pack));
}

void SessionListener::succeeded(const lt::listen_succeeded_alert &alert)
{
    // TCP alone decides the state and the port; an answer for another socket type is ignored.
    if (alert.socket_type == lt::socket_type_t::tcp) {
        qInfo() << "Listening on" << QString::fromStdString(alert.message());
        current = State::Listening;
        boundPort = alert.port;
    }
}

void SessionListener::failed(const lt::listen_failed_alert &alert)
{
    qWarning() << "Listen failed:" << QString::fromStdString(alert.message());
    // A failure counts only while an answer is awaited, so one that follows a successful TCP bind
    // does not undo Listening.
    if (alert.socket_type == lt::socket_type_t::tcp && current == State::Pending)
        current = State::Failed;
}
