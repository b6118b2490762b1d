// Waits for the HTTP server of a running program to serve every movie published in its
// application directory (see run.sh), and prints the time since BENCH_T0.
//
//   bench_scale_serve HOME HTTP_PORT
#include "ServeCheck.h"

#include "common/AppPaths.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOME HTTP_PORT\n", argv[0]);
        return 2;
    }
    constexpr double kDeadlineSeconds = 600;
    const double start = benchStart();
    const QString home = QString::fromLocal8Bit(argv[1]);
    // The torrents' paths are relative to the application directory.
    setApplicationDirOverride(home);
    const std::vector<ServedFile> files =
        publishedFiles(QDir(home).filePath(QStringLiteral("metadata/model.state")));
    if (files.empty() || !awaitServed(std::atoi(argv[2]), files, start + kDeadlineSeconds))
        return 1;
    std::printf("files=%zu\nserved_seconds=%.3f\n", files.size(), epochSeconds() - start);
    return 0;
}
