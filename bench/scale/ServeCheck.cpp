#include "ServeCheck.h"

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

constexpr int kClientThreads = 4;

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
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            std::string reply;
            char buffer[4096];
            ssize_t got;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, std::size_t(got));
            served = reply.compare(0, 12, "HTTP/1.1 206") == 0 ||
                     reply.compare(0, 12, "HTTP/1.0 206") == 0;
        }
    }
    ::close(fd);
    return served;
}

} // namespace

std::vector<ServedFile> publishedFiles(const std::string &metadataDir)
{
    std::vector<ServedFile> files;
    for (const auto &entry : std::filesystem::directory_iterator(metadataDir)) {
        if (entry.path().extension() != ".torrent")
            continue;
        lt::error_code ec;
        const lt::torrent_info info(entry.path().string(), ec);
        if (ec)
            continue;
        const lt::sha1_hash v1 = info.info_hashes().v1;
        std::string hash = lt::aux::to_hex(lt::span<char const>(v1.data(), int(v1.size())));
        std::transform(hash.begin(), hash.end(), hash.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        files.push_back({hash, info.name()});
    }
    return files;
}

bool awaitServed(int port, const std::vector<ServedFile> &files, double deadline)
{
    std::vector<const ServedFile *> waiting;
    for (const ServedFile &file : files)
        waiting.push_back(&file);
    while (!waiting.empty()) {
        if (epochSeconds() > deadline)
            return false;
        std::mutex mutex;
        std::vector<const ServedFile *> failed;
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClientThreads; ++i) {
            clients.emplace_back([&] {
                for (std::size_t at; (at = next++) < waiting.size();) {
                    if (!servesRange(port, *waiting[at])) {
                        std::lock_guard<std::mutex> lock(mutex);
                        failed.push_back(waiting[at]);
                    }
                }
            });
        }
        for (std::thread &client : clients)
            client.join();
        waiting.swap(failed);
        if (!waiting.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

double epochSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double benchStart()
{
    const char *start = std::getenv("BENCH_T0");
    return start ? std::atof(start) : epochSeconds();
}

long residentKiB(int pid)
{
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status"
                             : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}
