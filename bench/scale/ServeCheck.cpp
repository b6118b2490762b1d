#include "ServeCheck.h"

#include "publish/ModelState.h"
#include "publish/TorrentFiles.h"

#include <QThread>

#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

// Each client waits for one answer at a time, so the probe's own pace is set by how many ask
// at once: four at least, and one per core where there are more, so that on a machine with
// cores to spare the probe is not what the restart waits for.
int clientThreads()
{
    return std::max(4, QThread::idealThreadCount());
}
constexpr auto kRetryPause = std::chrono::milliseconds(10);

// One GET with a range over a fresh connection; true on "206".
bool servesRange(int port, const ServedFile &file)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool served = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "GET /" + file.hash + "/" + file.name +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-15\r\n"
                                    "Connection: close\r\n\r\n";
        // With MSG_NOSIGNAL a connection the server has already closed makes send fail instead of
        // raising SIGPIPE, which would end the benchmark. A partial send counts as a failed
        // attempt.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            std::string reply;
            char buffer[4096];
            ssize_t got;
            // Reads until the server closes the connection, as "Connection: close" asks, or until
            // an error.
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, std::size_t(got));
            // The status line's first 12 characters decide, so an empty reply or a plain 200
            // counts as not served.
            served = reply.compare(0, 12, "HTTP/1.1 206") == 0 ||
                     reply.compare(0, 12, "HTTP/1.0 206") == 0;
        }
    }
    ::close(fd);
    return served;
}

} // namespace

std::vector<ServedFile> publishedFiles(const QString &modelState)
{
    std::vector<ServedFile> files;
    for (const PublishedDirectoryRecord &record : readModelState(modelState)) {
        for (const QString &movie : record.movieFiles) {
            lt::error_code ec;
            // With an error code the constructor reports an unreadable torrent instead of
            // throwing; that movie is left out of the list.
            const lt::torrent_info info(torrentFilePath(record.key, movie).toStdString(), ec);
            if (ec)
                continue;
            const lt::sha1_hash v1 = info.info_hashes().v1;
            std::string hash = lt::aux::to_hex(lt::span<char const>(v1.data(), int(v1.size())));
            // to_hex writes lower-case digits, so "ab12" becomes "AB12" here.
            std::transform(hash.begin(), hash.end(), hash.begin(),
                           [](unsigned char c) { return char(std::toupper(c)); });
            files.push_back({hash, info.name()});
        }
    }
    return files;
}

bool writeServedFiles(const QString &path, const std::vector<ServedFile> &files)
{
    std::ofstream out(path.toStdString(), std::ios::trunc);
    for (const ServedFile &file : files)
        out << file.hash << '\t' << file.name << '\n';
    // Closing flushes the buffer, so a failed last write still shows in the result.
    out.close();
    return bool(out);
}

std::vector<ServedFile> readServedFiles(const QString &path)
{
    std::vector<ServedFile> files;
    std::ifstream in(path.toStdString());
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            files.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    // The window's benchmark holds the list in the process it measures: without the room
    // the list grew into.
    files.shrink_to_fit();
    return files;
}

bool awaitServed(int port, const std::vector<ServedFile> &files, double deadline)
{
    // Each client asks for its next file until it is served, pausing after every refusal:
    // while the program is still loading, the probe costs it a few requests per pause
    // instead of a flood of refused ones that would take the CPU the load needs.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> late{false};
    std::vector<std::thread> clients;
    for (int i = clientThreads(); i > 0; --i) {
        clients.emplace_back([&] {
            for (std::size_t at; !late && (at = next++) < files.size();) {
                while (!servesRange(port, files[at])) {
                    if (epochSeconds() > deadline) {
                        late = true;
                        return;
                    }
                    std::this_thread::sleep_for(kRetryPause);
                }
            }
        });
    }
    for (std::thread &client : clients)
        client.join();
    return !late;
}
