/*
 * Checks how a libtorrent status becomes a TransferItem, and how the item's state and paused flag
 * become a word and a display text. The data function lists each session state twice, running and
 * paused, and Qt Test runs stateOfTheSession once per row. The unknown state has no row there, so
 * unknownState passes it straight to the two naming functions.
 */
#include "torrent/EngineHash.h"
#include "torrent/TransferItem.h"

#include "TestEnvironment.h"

#include <QtTest>

#include <libtorrent/torrent_status.hpp>

#include <functional>
#include <vector>

// Test columns hold their values by meta-type, so the two enums are declared for use with
// addColumn and QFETCH.
Q_DECLARE_METATYPE(lt::torrent_status::state_t)
Q_DECLARE_METATYPE(TorrentState)

// The engine's own rows as the pages and the API read them.
class TransferRowTest : public QObject
{
    Q_OBJECT
private slots:
    void stateOfTheSession_data();
    void stateOfTheSession();
    void unknownState();
};

void TransferRowTest::stateOfTheSession_data()
{
    QTest::addColumn<lt::torrent_status::state_t>("sessionState");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<TorrentState>("state");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("text");

    // One call makes two rows: "seeding" expects the word "seeding", while "seeding, paused"
    // expects "paused" with the state still Seeding. Pausing therefore changes the wording and not
    // the state.
    const auto add = [](const char *name, lt::torrent_status::state_t sessionState,
                        TorrentState state, const char *word, const char *text) {
        QTest::newRow(name) << sessionState << false << state << word << text;
        QTest::addRow("%s, paused", name) << sessionState << true << state << "paused"
                                          << "Paused";
    };
    add("checking files", lt::torrent_status::checking_files, TorrentState::Checking, "checking",
        "Checking");
    // Shares its word with the plain check above; only the text tells the two apart.
    add("checking resume data", lt::torrent_status::checking_resume_data,
        TorrentState::CheckingResumeData, "checking", "Checking (r)");
    add("metadata", lt::torrent_status::downloading_metadata, TorrentState::DownloadingMetadata,
        "downloading", "Download metadata");
    add("downloading", lt::torrent_status::downloading, TorrentState::Downloading, "downloading",
        "Downloading");
    add("finished", lt::torrent_status::finished, TorrentState::Finished, "finished", "Finished");
    add("seeding", lt::torrent_status::seeding, TorrentState::Seeding, "seeding", "Seeding");
#if TORRENT_ABI_VERSION == 1
    // These two enumerators exist only in libtorrent builds with ABI version 1, hence the
    // condition.
    add("queued", lt::torrent_status::queued_for_checking, TorrentState::QueuedForChecking,
        "checking", "Checking (q)");
    add("allocating", lt::torrent_status::allocating, TorrentState::Allocating, "allocating",
        "Allocating");
#endif
}

void TransferRowTest::stateOfTheSession()
{
    // The names and types fetched here must match the columns of the data function.
    QFETCH(lt::torrent_status::state_t, sessionState);
    QFETCH(bool, paused);
    QFETCH(TorrentState, state);
    QFETCH(QString, word);
    QFETCH(QString, text);

    lt::torrent_status status;
    status.state = sessionState;
    if (paused)
        status.flags |= lt::torrent_flags::paused;
    // The hash byte and the seed count differ from a fresh status, so a field left uncopied would
    // show.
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
    // Paused wins even where the state alone has no text.
    QCOMPARE(QString::fromLatin1(torrentStateText(TorrentState::Unknown, true)), "Paused");
}

VEXO_TEST_MAIN(TransferRowTest)
#include "TransferRowTest.moc"
