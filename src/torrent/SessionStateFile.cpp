/*
 * Loads the session's settings and state from disk and writes them back. Loading falls back to
 * default parameters when the file cannot be read or decoded, then overlays settings that keep the
 * new session quiet, so a session that was listening when saved still starts silent.
 */
#include "torrent/SessionStateFile.h"

#include "common/AppPaths.h"
#include "torrent/MetadataFiles.h"

#include <QDir>
#include <QtDebug>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/session.hpp>

namespace {

// Overrides whatever the saved state says: the engine is not listening and contacts
// nobody until start.
void makeIdle(lt::settings_pack &pack)
{
    pack.set_str(lt::settings_pack::user_agent, "vorlane./0.16.0.0");
    pack.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("LT", 0, 16, 0, 0));
    pack.set_int(lt::settings_pack::alert_mask,
                 lt::alert_category::error | lt::alert_category::storage |
                     lt::alert_category::tracker | lt::alert_category::status |
                     lt::alert_category::piece_progress | lt::alert_category::connect);
    // Every torrent added at start-up posts a few alerts before the first dispatch tick.
    pack.set_int(lt::settings_pack::alert_queue_size, 100000);
    // SessionListener::begin compares its interface string with this setting. Empty never equals
    // an address with a port, so the first begin after loading counts as a change and opens a
    // socket.
    pack.set_str(lt::settings_pack::listen_interfaces, "");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::outgoing_interfaces, loopbackOnly() ? "127.0.0.1" : "");
    if (loopbackOnly())
        pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
}

} // namespace

SessionStateFile::SessionStateFile(const QString &dir)
    : path(QDir(dir).filePath(QStringLiteral(".ses_state")))
{
}

lt::session_params SessionStateFile::load() const
{
    lt::session_params params;
    QByteArray bytes;
    if (loadFile(path, bytes)) {
        lt::error_code ec;
        // The last two arguments bound the nesting depth and the number of tokens, so a damaged
        // file ends in an error instead of unbounded work.
        const lt::bdecode_node root = lt::bdecode(
            lt::span<const char>(bytes.constData(), bytes.size()), ec, nullptr, 1000, 1000000);
        if (!ec) {
            try {
                params = lt::read_session_params(root, lt::save_state_flags_t::all());
            } catch (const std::exception &e) {
                qWarning() << Q_FUNC_INFO << "Ignoring session state:" << e.what();
                params = lt::session_params();
            }
        }
    }
    // Applied last and on every path, failed loads included, because the parameters read from the
    // file replace the whole settings pack.
    makeIdle(params.settings);
    return params;
}

void SessionStateFile::save(const lt::session &session) const
{
    qDebug("saving session state");
    // session_state is answered by the session itself, so it must still be running here.
    saveFile(path,
             lt::write_session_params_buf(session.session_state(), lt::save_state_flags_t::all()));
}
