// Takes a picture of every page of the real window, in one language, from the display it
// runs on: `vexo_screenshots LANGUAGE OUTPUT_DIR SAMPLE_DIR`. scripts/screenshots.sh runs it
// on an X server of its own, with a fresh application directory (VEXO_HOME) and the loopback
// switch on. It publishes a sample directory of two small generated movies first, so that
// the directory page shows files, links and publication times. LANGUAGE is "en" or "zh_CN".

#include "AppTestSupport.h"
#include "WindowTour.h"
#include "common/AppPaths.h"
#include "core/SourceServer.h"
#include "publish/Publisher.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

constexpr int kPublishTimeoutMs = 120000;
// Pages fill themselves from timers of up to two seconds once shown.
constexpr int kSettleMs = 2500;

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fputs("usage: vexo_screenshots LANGUAGE OUTPUT_DIR SAMPLE_DIR\n", stderr);
        return 2;
    }
    const QString languageName = arguments.at(1);
    const QString outputDir = arguments.at(2);
    const QString sampleDir = arguments.at(3);

    vexo::test::Language language(languageName, QStringLiteral(VEXO_BIN_DIR));
    if (!language.isInstalled()) {
        qCritical() << "No catalogue for" << languageName << "in" << VEXO_BIN_DIR;
        return 1;
    }
    vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(), vexo::test::freeTcpPort());
    const QStringList movies = vexo::test::writeSampleMovies(sampleDir, QStringLiteral("avi"));
    if (movies.isEmpty() || !QDir().mkpath(outputDir)) {
        qCritical() << "Cannot write the sample movies or the output directory";
        return 1;
    }

    auto server = std::make_unique<SourceServer>();
    server->start();
    auto window = std::make_unique<MainWindow>(*server);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        qCritical() << "The window was never shown";
        return 1;
    }
    window->publisher()->publicDir(sampleDir);
    if (!QTest::qWaitFor([&] { return window->publisher()->publicedCount() == movies.size(); },
                         kPublishTimeoutMs)) {
        qCritical() << "The sample directory was not published in time";
        return 1;
    }

    int failures = 0;
    int number = 0;
    for (const vexo::test::PageStop &stop : vexo::test::pageStops()) {
        ++number;
        if (!vexo::test::visit(*window, stop)) {
            qCritical() << "No navigation node for" << stop.name;
            ++failures;
            continue;
        }
        QTest::qWait(kSettleMs);
        // What the X server shows, cut to the window.
        const QPixmap screen = window->screen()->grabWindow(0);
        const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                 .arg(outputDir, languageName)
                                 .arg(number, 2, 10, QLatin1Char('0'))
                                 .arg(stop.name);
        if (!screen.copy(window->frameGeometry()).save(file)) {
            qCritical() << "Cannot write" << file;
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
    }

    window.reset();
    server.reset();
    return failures == 0 ? 0 : 1;
}
