#include "torrent/EngineHash.h"
#include "torrent/NextPassQuestions.h"
#include "torrent/TransferItem.h"

#include "TestEnvironment.h"

#include <QtTest>

#include <libtorrent/torrent_status.hpp>

#include <functional>
#include <vector>

Q_DECLARE_METATYPE(lt::torrent_status::state_t)
Q_DECLARE_METATYPE(TorrentState)

// The engine's own rows as the pages and the API read them, and how their questions share the
// passes over the session.
class TransferRowTest : public QObject
{
    Q_OBJECT
private slots:
    void stateOfTheSession_data();
    void stateOfTheSession();
    void unknownState();
    void questionsWaitForTheNextPass();
};

void TransferRowTest::stateOfTheSession_data()
{
    QTest::addColumn<lt::torrent_status::state_t>("sessionState");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<TorrentState>("state");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("text");

    const auto add = [](const char *name, lt::torrent_status::state_t sessionState,
                        TorrentState state, const char *word, const char *text) {
        QTest::newRow(name) << sessionState << false << state << word << text;
        QTest::addRow("%s, paused", name) << sessionState << true << state << "paused"
                                          << "Paused";
    };
    add("checking files", lt::torrent_status::checking_files, TorrentState::Checking, "checking",
        "Checking");
    add("checking resume data", lt::torrent_status::checking_resume_data,
        TorrentState::CheckingResumeData, "checking", "Checking (r)");
    add("metadata", lt::torrent_status::downloading_metadata, TorrentState::DownloadingMetadata,
        "downloading", "Download metadata");
    add("downloading", lt::torrent_status::downloading, TorrentState::Downloading, "downloading",
        "Downloading");
    add("finished", lt::torrent_status::finished, TorrentState::Finished, "finished", "Finished");
    add("seeding", lt::torrent_status::seeding, TorrentState::Seeding, "seeding", "Seeding");
#if TORRENT_ABI_VERSION == 1
    add("queued", lt::torrent_status::queued_for_checking, TorrentState::QueuedForChecking,
        "checking", "Checking (q)");
    add("allocating", lt::torrent_status::allocating, TorrentState::Allocating, "allocating",
        "Allocating");
#endif
}

void TransferRowTest::stateOfTheSession()
{
    QFETCH(lt::torrent_status::state_t, sessionState);
    QFETCH(bool, paused);
    QFETCH(TorrentState, state);
    QFETCH(QString, word);
    QFETCH(QString, text);

    lt::torrent_status status;
    status.state = sessionState;
    if (paused)
        status.flags |= lt::torrent_flags::paused;
    status.info_hashes.v1[0] = 7;
    status.num_seeds = 3;
    const TransferItem item = transferItemOf(status, QStringLiteral("/movies/a.mp4"));
    QCOMPARE(item.state, state);
    QCOMPARE(item.paused, paused);
    QCOMPARE(item.seeds, 3);
    QCOMPARE(item.hash, fromEngineHash(status.info_hashes.v1));
    QCOMPARE(QString::fromLatin1(torrentStateWord(item.state, item.paused)), word);
    QCOMPARE(QString::fromLatin1(torrentStateText(item.state, item.paused)), text);
}

void TransferRowTest::unknownState()
{
    // The page leaves the cell empty; the API still names it.
    QCOMPARE(torrentStateText(TorrentState::Unknown, false), nullptr);
    QCOMPARE(QString::fromLatin1(torrentStateWord(TorrentState::Unknown, false)), "unknown");
    QCOMPARE(QString::fromLatin1(torrentStateText(TorrentState::Unknown, true)), "Paused");
}

void TransferRowTest::questionsWaitForTheNextPass()
{
    // Each pass answers with its number once it is ended by hand; a pass may also end
    // without an answer, as when the session goes.
    int passes = 0;
    std::function<void(const int &)> running;
    NextPassQuestions<int> questions(
        [&](NextPassQuestions<int>::Receiver done) {
            if (running)
                return false;
            ++passes;
            running = std::move(done);
            return true;
        },
        [&] { return bool(running); });
    const auto endPass = [&](bool answered) {
        const std::function<void(const int &)> done = std::move(running);
        running = nullptr;
        if (answered)
            done(passes);
    };

    std::vector<int> answers(5, 0);
    const auto ask = [&](int i) {
        questions.ask([&answers, i](const int &pass) { answers[i] = pass; });
    };
    ask(0);
    QCOMPARE(passes, 1);
    // Asked while the first pass is under way: they wait for the second.
    ask(1);
    ask(2);
    QCOMPARE(passes, 1);
    endPass(true);
    QCOMPARE(answers, (std::vector<int>{1, 0, 0, 0, 0}));
    QCOMPARE(passes, 2);
    endPass(true);
    QCOMPARE(answers, (std::vector<int>{1, 2, 2, 0, 0}));
    QCOMPARE(passes, 2);

    // A pass that ends unanswered drops its questions; the next question starts a pass.
    ask(3);
    endPass(false);
    ask(4);
    QCOMPARE(passes, 4);
    endPass(true);
    QCOMPARE(answers, (std::vector<int>{1, 2, 2, 0, 4}));
}

VEXO_TEST_MAIN(TransferRowTest)
#include "TransferRowTest.moc"
