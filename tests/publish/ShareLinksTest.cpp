/*
 * Checks the text of share links in their http, magnet and vexo forms, and the export that writes
 * such links to a text file. The link cases call the link functions with fixed hashes and names;
 * the export cases build directory models, run writeLinksFile and compare the bytes of the written
 * file. initTestCase must run first: it redirects the user's home to a temporary directory and
 * sets the address, domain and port that the expected texts repeat. The settings object is shared,
 * so a case that changes the host, port, link base or web seeds puts them back before it compares,
 * because a failed comparison leaves the function at once.
 */
#include "publish/ShareLinks.h"
#include "TestServices.h"
#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "settings/ApplicationSettings.h"
#include "torrent/MetadataFiles.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <libtorrent/magnet_uri.hpp>

#include <memory>

namespace {

// 40 hexadecimal digits each, the length of a v1 info hash, in upper case as the links show them.
// They differ, so a line in the export tells which file it came from.
const QString hashA = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
const QString hashB = QStringLiteral("FEDCBA9876543210FEDCBA9876543210FEDCBA98");
const QString hashC = QStringLiteral("AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDD");
const QString hashD = QStringLiteral("DDDDDDDDDDCCCCCCCCCCBBBBBBBBBBAAAAAAAAAA");

// Gives the exact bytes of an export: the last line has its line ending too, an empty list gives
// no bytes, and an empty string gives a bare CR LF.
QByteArray crlfLines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

} // namespace

class ShareLinksTest : public QObject
{
    Q_OBJECT
private:
    // Kept apart from the published directory, so the exported file does not land among the
    // movies.
    QTemporaryDir home;
    QTemporaryDir published;
    // Set in initTestCase. Its last part, "Movies", matters: it appears in the link names of the
    // files directly below it.
    QString root;

    QString desktop() const { return home.path() + "/Desktop"; }

    // A published directory "Movies" holding Film.avi (hash A), an unpublished file,
    // Drama/"Ein Film ä.avi" (hash B) and Drama2/x y.avi (hash C), in this order.
    std::unique_ptr<FileTreeModel> moviesModel(const QDateTime &filmTime = QDateTime(),
                                               const QDateTime &dramaTime = QDateTime(),
                                               const QDateTime &drama2Time = QDateTime())
    {
        auto model = std::make_unique<FileTreeModel>(FileTreeModel::headerTexts());
        model->setRootPath(root);
        model->setDirectories({root + "/Drama", root + "/Drama2"});
        // The link names come from these paths, as the directory holding the file and the file
        // name joined by an underscore: root/Film.avi becomes Movies_Film.avi, root/Drama2/x y.avi
        // becomes Drama2_x y.avi before encoding. The list has to be set before publish() can look
        // up a row. Waiting.avi gets no hash and so no line in an export.
        model->setMovieFiles({root + "/Film.avi", root + "/Waiting.avi",
                              root + "/Drama/Ein Film ä.avi", root + "/Drama2/x y.avi"});
        publish(*model, root + "/Film.avi", hashA, filmTime);
        publish(*model, root + "/Drama/Ein Film ä.avi", hashB, dramaTime);
        publish(*model, root + "/Drama2/x y.avi", hashC, drama2Time);
        return model;
    }

    // A failed QVERIFY returns from this helper alone. The test is marked as failed, but the
    // caller continues with a model in which the file is not published.
    static void publish(FileTreeModel &model, const QString &file, const QString &hash,
                        const QDateTime &time)
    {
        const QModelIndex row = model.indexOfFile(file);
        QVERIFY(row.isValid());
        model.setPublished(row, hexToHash(hash), time);
    }

    // Returns the raw bytes, line endings included, for comparison with crlfLines.
    QByteArray exported() const { return vexo::test::readAll(desktop() + "/R2EZoziv.txt"); }

private slots:
    void initTestCase()
    {
        // The export goes to the desktop of the user: make that a directory of the test.
        qputenv("HOME", home.path().toUtf8());
        // The user's desktop can be configured in a file under the XDG configuration directory.
        // With the variable unset that directory is looked for below HOME, where no such file
        // exists, and the desktop is the plain one.
        qunsetenv("XDG_CONFIG_HOME");
        QVERIFY(QDir().mkpath(desktop()));
        root = published.path() + "/Movies";
        for (const char *file :
             {"/Film.avi", "/Waiting.avi", "/Drama/Ein Film ä.avi", "/Drama2/x y.avi"})
            QVERIFY(vexo::test::writeRandomFile(root + file, 100));
        ApplicationSettings *settings = &vexo::test::settings();
        // 0 selects the address for links; other values select the domain, as
        // hostComesFromTheChosenForm shows.
        settings->setUseWhat(0);
        settings->setHttpAddress(QStringLiteral("192.168.1.20"));
        settings->setDomainName(QStringLiteral("movies.example.org"));
        settings->setHttpPort(3200);
    }

    // Form 0 is http, 1 is magnet and 2 is vexo. The rows show that each form encodes the
    // characters that have a meaning in it: & stays in an http path but becomes %26 in a magnet
    // link, where it would start another parameter.
    void linkForms_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString h = hashA;
        QTest::newRow("http") << 0 << "Movies_Film.avi"
                              << "http://192.168.1.20:3200/" + h + "/Movies_Film.avi";
        QTest::newRow("magnet") << 1 << "Movies_Film.avi"
                                << "magnet:?xt=urn:btih:" + h + "&dn=Movies_Film.avi";
        QTest::newRow("vexo") << 2 << "Movies_Film.avi"
                              << "vexo://" + h + "|Movies_Film.avi";
        // Letters and punctuation of ordinary file names stay as they are.
        QTest::newRow("plain punctuation")
            << 0 << "Movies_Film (2001) - Cut_v1.2~&+'!.avi"
            << "http://192.168.1.20:3200/" + h + "/Movies_Film%20(2001)%20-%20Cut_v1.2~&+'!.avi";
        // Letters outside ASCII are encoded as their UTF-8 bytes, so ä becomes %C3%A4. An
        // unencoded # would cut the path off and turn the rest into a fragment.
        QTest::newRow("spaces, letters, brackets and a fragment mark are encoded")
            << 0 << "Drama_Ein Film ä & ü [1080p] #1.avi"
            << "http://192.168.1.20:3200/" + h +
                   "/Drama_Ein%20Film%20%C3%A4%20&%20%C3%BC%20%5B1080p%5D%20%231.avi";
        // Guards against building links with placeholders: if the name were inserted before a
        // later argument, its %1 could be replaced by that argument. Here each percent sign
        // becomes %25.
        QTest::newRow("placeholders in names stay literal")
            << 1 << "%1 %2.avi"
            << "magnet:?xt=urn:btih:" + h + "&dn=%251%20%252.avi";
        // The name already contains percent codes. They are encoded once more, %3A to %253A, so
        // that decoding once gives the file name back and not a tracker address.
        QTest::newRow("a parameter in a magnet name")
            << 1 << "x&tr=http%3A%2F%2Fevil.example%2Fannounce%3F.mp4"
            << "magnet:?xt=urn:btih:" + h +
                   "&dn=x%26tr%3Dhttp%253A%252F%252Fevil.example%252Fannounce%253F.mp4";
        QTest::newRow("a plus in a magnet name is no space")
            << 1 << "a+b;c.mkv"
            << "magnet:?xt=urn:btih:" + h + "&dn=a%2Bb%3Bc.mkv";
        // The bar separates hash and name in this form, so one inside the name becomes %7C.
        QTest::newRow("a query in a vexo name") << 2 << "a?b=1|c.mkv"
                                                << "vexo://" + h + "|a%3Fb=1%7Cc.mkv";
        QTest::newRow("control characters") << 2 << QString::fromUtf8("a\nb\r\tc\x01\x1b\x7f.avi")
                                            << "vexo://" + h + "|a%0Ab%0D%09c%01%1B%7F.avi";
        // An unknown form gives an empty string and no error; in an export that turns into an
        // empty line.
        QTest::newRow("unknown form") << 3 << "Film.avi" << QString();
    }
    void linkForms()
    {
        QFETCH(int, form);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(linkOf(LinkForm(form), linkHostAndPort(vexo::test::settings()), hashA, name),
                 expected);
    }

    // Whatever a file is called, each link is one line of printable ASCII that a reader
    // takes apart into exactly the hash and the name: libtorrent finds no tracker and the
    // right name in the magnet link, a URL parser finds the name in the http path and no
    // query or fragment.
    void hostileNamesStayInsideTheirLinks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("tracker parameter") << "x&tr=http%3A%2F%2Fevil.example%2Fannounce%3F.mp4";
        QTest::newRow("fragment") << "a#b.mkv";
        // dn and x.pe are magnet parameters for the name and a peer. If the & stayed as it is,
        // libtorrent would find a peer in the link, which the check on params.peers would show.
        QTest::newRow("query") << "a?dn=other&x.pe=127.0.0.1:1.mkv";
        // %41 would decode to the letter A and %zz is no valid code; both must come back as
        // written.
        QTest::newRow("percent") << "100% %41%zz.mkv";
        QTest::newRow("spaces and plus") << " a + b .mkv";
        // The last character lies outside the basic plane and takes two UTF-16 units in a QString.
        // Encoding these units one at a time would not give valid UTF-8.
        QTest::newRow("non-ASCII") << QString::fromUtf8("Fil\u00e9 \u4e2d\u6587 \U0001F600.mkv");
        QTest::newRow("line feed") << "a.mkv\nhttp://evil.example/x.mkv";
        QTest::newRow("carriage return") << "a\r.mkv";
        QTest::newRow("tab and other control bytes") << QString::fromUtf8("a\tb\x01\x1b\x7f.mkv");
        // fromUtf8 turns the invalid bytes into replacement characters, so the name that has to
        // survive contains those and not the original bytes.
        QTest::newRow("undecodable bytes") << QString::fromUtf8("a\xff\xfe.mkv");
        QTest::newRow("separators of the vexo form and of paths") << "a|b\\c/d.mkv";
    }
    void hostileNamesStayInsideTheirLinks()
    {
        QFETCH(QString, name);
        const QString hostAndPort = QStringLiteral("127.0.0.1:3200");
        for (const int form : {0, 1, 2}) {
            const QString link = linkOf(LinkForm(form), hostAndPort, hashA, name);
            // The bounds exclude the space and the delete character as well as control characters,
            // so a link cannot be split at a blank or a line break.
            for (const QChar c : link)
                QVERIFY2(c.unicode() > 0x20 && c.unicode() < 0x7f, qPrintable(link));
        }

        const std::string magnet = toUtf8String(magnetLink(hashA, name));
        // With an error code parse_magnet_uri reports a bad link through it and does not throw,
        // and the link can be shown in the failure message.
        lt::error_code ec;
        const lt::add_torrent_params params = lt::parse_magnet_uri(magnet, ec);
        QVERIFY2(!ec, magnet.c_str());
        QCOMPARE(QString::fromStdString(params.name), name);
        QVERIFY2(params.trackers.empty(), magnet.c_str());
        QVERIFY(params.url_seeds.empty());
        QVERIFY(params.peers.empty());
        // libtorrent holds the hash as 20 raw bytes. They become 40 hexadecimal digits, in upper
        // case because toHex gives lower case.
        QCOMPARE(QByteArray(params.info_hashes.v1.data(), 20).toHex().toUpper(), hashA.toLatin1());

        // Strict mode makes the URL invalid when its encoding is wrong; the tolerant mode would
        // repair it and hide the mistake.
        const QUrl http = QUrl::fromEncoded(
            httpLink("http://" + hostAndPort, hashA, name).toLatin1(), QUrl::StrictMode);
        QVERIFY(http.isValid());
        QCOMPARE(http.authority(), hostAndPort);
        QVERIFY(!http.hasQuery());
        QVERIFY(!http.hasFragment());
        // Compares the whole decoded path, so a slash inside the name does not matter and nothing
        // may be lost or added around it.
        QCOMPARE(http.path(QUrl::FullyDecoded), "/" + hashA + "/" + name);

        const QString vexo = vexoLink(hashA, name);
        QCOMPARE(vexo.section('|', 0, 0), "vexo://" + hashA);
        // Takes everything after the first bar. The name's own bars are encoded, so this is the
        // complete name, and decoding it once must give the original.
        QCOMPARE(
            QString::fromUtf8(QByteArray::fromPercentEncoding(vexo.section('|', 1).toLatin1())),
            name);
    }

    void hostComesFromTheChosenForm_data()
    {
        QTest::addColumn<int>("useWhat");
        QTest::addColumn<QString>("expected");
        QTest::newRow("address") << 0 << "192.168.1.20:8080";
        QTest::newRow("domain") << 1 << "movies.example.org:8080";
        QTest::newRow("any other value is the domain") << 2 << "movies.example.org:8080";
    }
    // The port differs from the 3200 set in initTestCase, so the expected text also shows that the
    // port is read from the settings at the time of the call.
    void hostComesFromTheChosenForm()
    {
        QFETCH(int, useWhat);
        QFETCH(QString, expected);
        ApplicationSettings *settings = &vexo::test::settings();
        settings->setUseWhat(useWhat);
        settings->setHttpPort(8080);
        const QString hostAndPort = linkHostAndPort(vexo::test::settings());
        settings->setUseWhat(0);
        settings->setHttpPort(3200);
        QCOMPARE(hostAndPort, expected);
    }

    void linksOnAPublicBase_data()
    {
        QTest::addColumn<QString>("linkBase");
        QTest::addColumn<QStringList>("webSeeds");
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("expected");
        const QString h = hashA;
        const QString encodedName = "Drama_Ein%20Film%20%C3%A4%20%231.avi";
        // The link built on this server's own address. It is the expected result wherever the
        // configured base cannot be used.
        const QString own = "http://192.168.1.20:3200/" + h + "/" + encodedName;
        QTest::newRow("no base: this server") << QString() << QStringList() << 0 << own;
        QTest::newRow("https base") << "https://films.example.com" << QStringList() << 0
                                    << "https://films.example.com/" + h + "/" + encodedName;
        // Blanks around the base and its last slash are removed while its path stays, so exactly
        // one slash stands before the hash.
        QTest::newRow("base with port and path, trailing slash dropped")
            << " http://lb.example:8080/vexo/ " << QStringList() << 0
            << "http://lb.example:8080/vexo/" + h + "/" + encodedName;
        QTest::newRow("not http: this server")
            << "ftp://films.example.com" << QStringList() << 0 << own;
        // Hash and name are appended to the base. After a question mark they would belong to the
        // query and not to the path, so such a base is passed over.
        QTest::newRow("with a query: this server")
            << "https://films.example.com/?a=b" << QStringList() << 0 << own;
        QTest::newRow("with a fragment: this server")
            << "https://films.example.com/#x" << QStringList() << 0 << own;
        QTest::newRow("no host: this server") << "https:///vexo" << QStringList() << 0 << own;
        QTest::newRow("magnet without web seeds is as ever")
            << "https://films.example.com" << QStringList() << 1
            << "magnet:?xt=urn:btih:" + h + "&dn=" + encodedName;
        QTest::newRow("vexo links do not change")
            << "https://films.example.com" << QStringList{"self"} << 2
            << "vexo://" + h + "|" + encodedName;
        // "self" stands for this server's own http link. As a parameter value that link is encoded
        // a second time, so a space in the name, %20 in the link, becomes %2520. The xs parameter
        // points to TORRENT below the same hash.
        QTest::newRow("magnet with its own server as web seed")
            << QString() << QStringList{"self"} << 1
            << "magnet:?xt=urn:btih:" + h + "&dn=" + encodedName + "&ws=" +
                   QUrl::toPercentEncoding("http://192.168.1.20:3200/" + h + "/" + encodedName) +
                   "&xs=" + QUrl::toPercentEncoding("http://192.168.1.20:3200/" + h + "/TORRENT");
        // Of the four entries two remain, in their order: gopher is not http, and the last equals
        // the first once its slash is dropped. "self" uses the link base here and not the server's
        // address. The xs parameter is built on the first web seed.
        QTest::newRow("magnet with several web seeds, self on the link base")
            << "https://films.example.com"
            << QStringList{"https://cdn.example/v/", "self", "gopher://x", "https://cdn.example/v"}
            << 1
            << "magnet:?xt=urn:btih:" + h + "&dn=" + encodedName +
                   "&ws=https%3A%2F%2Fcdn.example%2Fv%2F" + h + "%2F" +
                   QUrl::toPercentEncoding(encodedName) + "&ws=https%3A%2F%2Ffilms.example.com%2F" +
                   h + "%2F" + QUrl::toPercentEncoding(encodedName) +
                   "&xs=https%3A%2F%2Fcdn.example%2Fv%2F" + h + "%2FTORRENT";
    }
    void linksOnAPublicBase()
    {
        QFETCH(QString, linkBase);
        QFETCH(QStringList, webSeeds);
        QFETCH(int, form);
        QFETCH(QString, expected);
        ApplicationSettings &settings = vexo::test::settings();
        settings.setLinkBase(linkBase);
        settings.setWebSeeds(webSeeds);
        // The link is made while the settings of the row are in force, and compared after they
        // have been reset.
        const QString link =
            linkOf(LinkForm(form), linkTargets(settings), hashA, "Drama_Ein Film ä #1.avi");
        settings.setLinkBase(QString());
        settings.setWebSeeds({});
        QCOMPARE(link, expected);
    }

    void exportOnAPublicBase()
    {
        ApplicationSettings &settings = vexo::test::settings();
        settings.setLinkBase("https://films.example.com/");
        const auto model = moviesModel();
        // The result is kept in a variable so that the link base is reset before a failed check
        // can leave the function.
        const bool written = writeLinksFile(settings, {model.get()}, LinkForm(0), false, QString());
        settings.setLinkBase(QString());
        QVERIFY(written);
        const QString base = "https://films.example.com/";
        // The order is that of the model's file list. Waiting.avi has no line, because it was not
        // published.
        QCOMPARE(exported(), crlfLines({base + hashA + "/Movies_Film.avi",
                                        base + hashB + "/Drama_Ein%20Film%20%C3%A4.avi",
                                        base + hashC + "/Drama2_x%20y.avi"}));
    }

    void exportWritesOneLinePerPublishedFile_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("lines");
        // The http links start with the address and port from initTestCase, so a case that left
        // other values behind would show up here.
        const QString http = "http://192.168.1.20:3200/";
        QTest::newRow("http, all") << 0 << QString()
                                   << QStringList{http + hashA + "/Movies_Film.avi",
                                                  http + hashB + "/Drama_Ein%20Film%20%C3%A4.avi",
                                                  http + hashC + "/Drama2_x%20y.avi"};
        QTest::newRow("magnet, all")
            << 1 << QString()
            << QStringList{"magnet:?xt=urn:btih:" + hashA + "&dn=Movies_Film.avi",
                           "magnet:?xt=urn:btih:" + hashB + "&dn=Drama_Ein%20Film%20%C3%A4.avi",
                           "magnet:?xt=urn:btih:" + hashC + "&dn=Drama2_x%20y.avi"};
        QTest::newRow("vexo, all")
            << 2 << QString()
            << QStringList{"vexo://" + hashA + "|Movies_Film.avi",
                           "vexo://" + hashB + "|Drama_Ein%20Film%20%C3%A4.avi",
                           "vexo://" + hashC + "|Drama2_x%20y.avi"};
        // A plain prefix test: Drama also matches its sibling Drama2.
        QTest::newRow("filter Drama")
            << 2 << published.path() + "/Movies/Drama"
            << QStringList{"vexo://" + hashB + "|Drama_Ein%20Film%20%C3%A4.avi",
                           "vexo://" + hashC + "|Drama2_x%20y.avi"};
        QTest::newRow("filter Drama2") << 2 << published.path() + "/Movies/Drama2"
                                       << QStringList{"vexo://" + hashC + "|Drama2_x%20y.avi"};
        // The whole path is written in other letters, including that of the temporary directory,
        // so ignoring case in the last part alone would not be enough.
        QTest::newRow("filter ignores letter case")
            << 2 << published.path().toUpper() + "/MOVIES/drama2"
            << QStringList{"vexo://" + hashC + "|Drama2_x%20y.avi"};
        QTest::newRow("filter matching nothing")
            << 0 << published.path() + "/Elsewhere" << QStringList();
        // The three published files still produce their line endings: the file holds three times
        // CR LF, six bytes, and is not empty.
        QTest::newRow("unknown form leaves empty lines")
            << 7 << QString() << QStringList{QString(), QString(), QString()};
    }
    void exportWritesOneLinePerPublishedFile()
    {
        QFETCH(int, form);
        QFETCH(QString, filter);
        QFETCH(QStringList, lines);
        const auto model = moviesModel();
        QVERIFY(
            writeLinksFile(vexo::test::settings(), {model.get()}, LinkForm(form), false, filter));
        QCOMPARE(exported(), crlfLines(lines));
    }

    // The model passed first is written first. Hash C occurs in both models and is written twice,
    // so equal hashes are not merged between directories.
    void modelsFollowTheGivenOrder()
    {
        QTemporaryDir other;
        FileTreeModel second(FileTreeModel::headerTexts());
        second.setRootPath(other.path() + "/Series");
        second.setDirectories({});
        // This file is not created on the disk: the export goes by what the model lists and marks
        // as published.
        second.setMovieFiles({other.path() + "/Series/Pilot.mkv"});
        publish(second, other.path() + "/Series/Pilot.mkv", hashC, QDateTime());
        const auto first = moviesModel();
        QVERIFY(writeLinksFile(vexo::test::settings(), {&second, first.get()}, LinkForm(2), false,
                               QString()));
        QCOMPARE(exported(), crlfLines({"vexo://" + hashC + "|Series_Pilot.mkv",
                                        "vexo://" + hashA + "|Movies_Film.avi",
                                        "vexo://" + hashB + "|Drama_Ein%20Film%20%C3%A4.avi",
                                        "vexo://" + hashC + "|Drama2_x%20y.avi"}));
    }

    void timeRangeKeepsFilesWithinBothBounds_data()
    {
        QTest::addColumn<QStringList>("range");
        QTest::addColumn<QStringList>("lines");
        const QDate today = QDate::currentDate();
        // The bounds are stored as text that ends at whole seconds, so the end of the day is
        // 23:59:59 without a fraction.
        const QString start = QDateTime(today, QTime(0, 0, 0)).toString(Qt::TextDate);
        const QString end = QDateTime(today, QTime(23, 59, 59)).toString(Qt::TextDate);
        const QString yesterday = "vexo://" + hashD + "|Movies_Waiting.avi";
        const QString film = "vexo://" + hashA + "|Movies_Film.avi";
        const QString drama = "vexo://" + hashB + "|Drama_Ein%20Film%20%C3%A4.avi";
        const QString tomorrow = "vexo://" + hashC + "|Drama2_x%20y.avi";
        // Film lies exactly on the start bound. Drama is 900 ms past the stored end, but in the
        // same second, and still counts as inside.
        QTest::newRow("today, both bounds inclusive")
            << QStringList{start, end} << QStringList{film, drama};
        QTest::newRow("start bound only")
            << QStringList{start} << QStringList{film, drama, tomorrow};
        QTest::newRow("no bounds")
            << QStringList() << QStringList{yesterday, film, drama, tomorrow};
        // A bound that cannot be parsed is treated as absent, so the files after the end of the
        // day are kept. The next row shows the same for the start.
        QTest::newRow("end that does not parse")
            << QStringList{start, "not a time"} << QStringList{film, drama, tomorrow};
        QTest::newRow("start that does not parse")
            << QStringList{"not a time", end} << QStringList{yesterday, film, drama};
    }
    void timeRangeKeepsFilesWithinBothBounds()
    {
        QFETCH(QStringList, range);
        QFETCH(QStringList, lines);
        const QDate today = QDate::currentDate();
        // Film at the very start of today, Drama during the last second of today (the
        // stored end bound carries no milliseconds), Drama2 just after today, Waiting in
        // the last millisecond of yesterday.
        const auto model =
            moviesModel(QDateTime(today, QTime(0, 0, 0)), QDateTime(today, QTime(23, 59, 59, 900)),
                        QDateTime(today.addDays(1), QTime(0, 0, 0)));
        // moviesModel leaves Waiting.avi unpublished, so this second model publishes it with
        // yesterday's time. It is passed first to the export, which puts its line at the top.
        FileTreeModel earlier(FileTreeModel::headerTexts());
        earlier.setRootPath(root);
        earlier.setDirectories({});
        earlier.setMovieFiles({root + "/Waiting.avi"});
        publish(earlier, root + "/Waiting.avi", hashD,
                QDateTime(today.addDays(-1), QTime(23, 59, 59, 999)));

        // The range stays in the settings after this test. The other cases are not affected, since
        // they pass false for the argument that applies it.
        vexo::test::settings().setTimeRange(range);
        QVERIFY(writeLinksFile(vexo::test::settings(), {&earlier, model.get()}, LinkForm(2), true,
                               QString()));
        QCOMPARE(exported(), crlfLines(lines));
        // The range applies only when asked for.
        QVERIFY(writeLinksFile(vexo::test::settings(), {&earlier, model.get()}, LinkForm(2), false,
                               QString()));
        // One line from the first model and three from the second, whatever range the row has set.
        QCOMPARE(exported().count("\r\n"), 4);
    }

    void everyExportReplacesTheFile()
    {
        const auto model = moviesModel();
        QVERIFY(
            writeLinksFile(vexo::test::settings(), {model.get()}, LinkForm(0), false, QString()));
        QCOMPARE(exported().count("\r\n"), 3);
        // This export is shorter than the one before, one line after three, so old text left at
        // the end of the file would be noticed.
        QVERIFY(writeLinksFile(vexo::test::settings(), {model.get()}, LinkForm(2), false,
                               published.path() + "/Movies/Drama2"));
        QCOMPARE(exported(), crlfLines({"vexo://" + hashC + "|Drama2_x%20y.avi"}));
        // No directory at all (an unknown one was asked for): the file is rewritten empty.
        QVERIFY(writeLinksFile(vexo::test::settings(), {}, LinkForm(0), false, QString()));
        // Shows that the empty content below comes from an existing file and not from an absent
        // one.
        QVERIFY(QFile::exists(desktop() + "/R2EZoziv.txt"));
        QCOMPARE(exported(), QByteArray());
    }

    void withoutDesktopTheFileGoesHome()
    {
        const auto model = moviesModel();
        // With the desktop directory gone the export falls back to the home directory itself. The
        // steps after the call read the result, remove it and create the desktop again before the
        // first check, so that a failure here does not disturb later cases.
        QVERIFY(QDir(desktop()).removeRecursively());
        const bool written =
            writeLinksFile(vexo::test::settings(), {model.get()}, LinkForm(2), false, QString());
        const QByteArray atHome = vexo::test::readAll(home.path() + "/R2EZoziv.txt");
        QFile::remove(home.path() + "/R2EZoziv.txt");
        QVERIFY(QDir().mkpath(desktop()));
        QVERIFY(written);
        QCOMPARE(atHome.count("\r\n"), 3);
    }

    void unwritableTargetIsReported()
    {
        // A directory where the file should be: nothing can replace it.
        const QString target = desktop() + "/R2EZoziv.txt";
        QFile::remove(target);
        // The inner directory keeps the target from being empty, so it can be neither replaced by
        // a file nor removed as an empty directory.
        QVERIFY(QDir().mkpath(target + "/kept"));
        const auto model = moviesModel();
        // Has to stand before the call that gives the warning. It keeps the message out of the
        // log, and the test fails if no such message comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Can't open:"));
        const bool written =
            writeLinksFile(vexo::test::settings(), {model.get()}, LinkForm(0), false, QString());
        // Looked up before the clean-up removes it. It shows that the failed export left the
        // existing directory alone.
        const bool kept = QDir(target + "/kept").exists();
        QVERIFY(QDir(target).removeRecursively());
        QVERIFY(!written);
        QVERIFY(kept);
    }
};

VEXO_TEST_MAIN(ShareLinksTest)
#include "ShareLinksTest.moc"
