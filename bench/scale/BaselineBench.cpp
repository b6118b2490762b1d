// The baseline of the scale benchmark: a bare libtorrent session that adds the published
// torrents of an application directory with their resume data through async_add_torrent
// and waits until every one is seeding. Also makes the benchmark's catalogue (see run.sh).
// It links libtorrent only, so that its memory is the session's.
//
//   bench_scale_baseline catalogue DIR DIRS FILES SIZE
//   bench_scale_baseline seed HOME
//
// Results are printed as key=value lines; times are seconds since BENCH_T0.
#include "BenchClock.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kDeadlineSeconds = 600;

std::vector<char> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// DIRS directories of FILES movies each, of random bytes (so every file and every torrent
// differs): SIZE bytes plus the file's number modulo 1,024, so that a large catalogue stays
// small on the disk.
int makeCatalogue(const fs::path &root, int dirs, int files, int size)
{
    std::mt19937 random(12345);
    std::vector<char> bytes;
    for (int d = 0; d < dirs; ++d) {
        const fs::path dir = root / ("dir-" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < files; ++f) {
            bytes.resize(std::size_t(size + (d * files + f) % 1024));
            for (char &byte : bytes)
                byte = char(random());
            std::ofstream out(dir / ("movie-" + std::to_string(f) + ".mkv"), std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
    }
    return 0;
}

int seed(const fs::path &home)
{
    const double start = benchStart();
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_int(lt::settings_pack::active_seeds, 90000);
    pack.set_int(lt::settings_pack::active_limit, 90000);
    // As the program's: whether it is enough for a catalogue of this size is counted below.
    constexpr int kAlertQueueSize = 100000;
    pack.set_int(lt::settings_pack::alert_queue_size, kAlertQueueSize);
    pack.set_int(lt::settings_pack::alert_mask,
                 lt::alert_category::error | lt::alert_category::status);
    // Held by pointer so that the shutdown below can end it before measuring.
    auto owned = std::make_unique<lt::session>(lt::session_params(std::move(pack)));
    lt::session &session = *owned;

    const fs::path metadata = home / "metadata";
    int requested = 0;
    for (const auto &entry : fs::directory_iterator(metadata)) {
        if (entry.path().extension() != ".resume")
            continue;
        const std::vector<char> resume = readFile(entry.path());
        lt::error_code ec;
        lt::add_torrent_params params = lt::read_resume_data(resume, ec);
        if (ec)
            continue;
        fs::path torrent = entry.path();
        torrent.replace_extension(".torrent");
        const std::vector<char> metainfo = readFile(torrent);
        params.ti = std::make_shared<lt::torrent_info>(metainfo, ec, lt::from_span);
        if (ec)
            continue;
        params.flags = lt::torrent_flags::seed_mode | lt::torrent_flags::upload_mode |
                       lt::torrent_flags::share_mode | lt::torrent_flags::auto_managed |
                       lt::torrent_flags::apply_ip_filter | lt::torrent_flags::update_subscribe;
        session.async_add_torrent(std::move(params));
        ++requested;
    }

    int added = 0;
    int failed = 0;
    // Times the queue had no room for alerts: the confirmations may be lost, and the
    // torrents the session holds are counted instead.
    long dropped = 0;
    while (added + failed < requested) {
        session.wait_for_alert(std::chrono::milliseconds(100));
        std::vector<lt::alert *> alerts;
        session.pop_alerts(&alerts);
        for (lt::alert *alert : alerts) {
            if (const auto *add = lt::alert_cast<lt::add_torrent_alert>(alert))
                ++(add->error ? failed : added);
            else if (lt::alert_cast<lt::alerts_dropped_alert>(alert))
                ++dropped;
        }
        if (dropped > 0 && added + failed < requested) {
            const int held = int(session.get_torrents().size());
            if (held + failed >= requested)
                added = held;
        }
        if (epochSeconds() - start > kDeadlineSeconds)
            return 1;
    }
    for (;;) {
        const auto seeding = session.get_torrent_status(
            [](const lt::torrent_status &status) {
                return status.state == lt::torrent_status::seeding;
            },
            {});
        if (int(seeding.size()) >= added)
            break;
        if (epochSeconds() - start > kDeadlineSeconds)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds = epochSeconds() - start;
    // What one pass over every torrent's status costs the bare session, copied out and only
    // looked at: a page or an answer that shows every torrent cannot be faster than that.
    const auto passMs = [&](bool copied) {
        const auto began = std::chrono::steady_clock::now();
        const auto statuses =
            session.get_torrent_status([copied](const lt::torrent_status &) { return copied; }, {});
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count();
    };
    const double copiedPassMs = passMs(true);
    const double lookedPassMs = passMs(false);
    // The CPU the process used to get there, every thread, user and system: on a machine
    // whose cores the program's start-up shares with its own probe, how busy a bare session
    // keeps them says how much room the probe leaves.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto cpuSeconds = [](const timeval &time) {
        return double(time.tv_sec) + double(time.tv_usec) / 1e6;
    };
    std::printf("torrents=%d\nfailed=%d\nseeding_seconds=%.3f\nrss_kib=%ld\ncpu_seconds=%.3f\n"
                "alert_queue_size=%d\nalerts_dropped=%ld\nstatus_pass_ms=%.1f\n"
                "status_look_ms=%.1f\n",
                added, failed, seconds, residentKiB(),
                cpuSeconds(usage.ru_utime) + cpuSeconds(usage.ru_stime), kAlertQueueSize, dropped,
                copiedPassMs, lookedPassMs);

    // A bare session's shutdown of the same torrents: pause, the session state, and the
    // session's end. Nothing changed since start, so there is no resume data to save.
    // The session's thread finishes only when the last of the session and its proxy goes:
    // the session is destroyed first, so that the proxy's end waits for the thread and the
    // time includes all of the session's own shutdown.
    const double stopping = epochSeconds();
    session.pause();
    const std::vector<char> state =
        lt::write_session_params_buf(session.session_state(), lt::save_state_flags_t::all());
    {
        const lt::session_proxy ending = session.abort();
        owned.reset();
    }
    std::printf("shutdown_seconds=%.3f\nstate_bytes=%zu\n", epochSeconds() - stopping,
                state.size());
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "catalogue" && argc == 6)
        return makeCatalogue(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "seed" && argc == 3)
        return seed(argv[2]);
    std::fprintf(stderr, "usage: %s catalogue DIR DIRS FILES SIZE | seed HOME\n", argv[0]);
    return 2;
}
