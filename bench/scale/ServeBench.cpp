// The HTTP server's side of the scale benchmark (see run.sh).
//
//   bench_scale_serve list HOME LIST
//       writes the movies published in the application directory HOME to LIST, in the
//       order the program loads them (done once, before anything is timed);
//   bench_scale_serve wait LIST HTTP_PORT
//       waits until the program's HTTP server serves every movie of LIST and prints the
//       time since BENCH_T0.
#include "ServeCheck.h"

#include "common/AppPaths.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[])
{
    const bool list = argc == 4 && std::strcmp(argv[1], "list") == 0;
    const bool wait = argc == 4 && std::strcmp(argv[1], "wait") == 0;
    if (!list && !wait) {
        std::fprintf(stderr, "usage: %s list HOME LIST | wait LIST HTTP_PORT\n", argv[0]);
        return 2;
    }
    if (list) {
        const QString home = QString::fromLocal8Bit(argv[2]);
        // The torrents' paths are relative to the application directory.
        setApplicationDirOverride(home);
        const std::vector<ServedFile> files =
            publishedFiles(QDir(home).filePath(QStringLiteral("metadata/model.state")));
        if (files.empty() || !writeServedFiles(QString::fromLocal8Bit(argv[3]), files))
            return 1;
        std::printf("files=%zu\n", files.size());
        return 0;
    }
    constexpr double kDeadlineSeconds = 600;
    const double start = benchStart();
    const std::vector<ServedFile> files = readServedFiles(QString::fromLocal8Bit(argv[2]));
    if (files.empty() || !awaitServed(std::atoi(argv[3]), files, start + kDeadlineSeconds))
        return 1;
    std::printf("files=%zu\nserved_seconds=%.3f\n", files.size(), epochSeconds() - start);
    return 0;
}
