/*
 * Tests the verdict AdminAccess gives on a request from its method, Host, Origin and
 * Authorization, and the way AdminToken keeps its secret in a file. A test with a _data method
 * runs once for each row that method adds and fetches the columns by name. The token file tests
 * use real files in temporary directories, so modes, links and repeated starts are put to the test
 * as they occur on disk. Every test that needs a known token uses goodToken, so a kept token can
 * be told from a newly made one by comparing values.
 */
#include "admin/AdminAccess.h"
#include "admin/AdminToken.h"

#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Sixty-four hex digits, the same length as a generated token, so it counts as usable when it is
// read from a file. A random token would equal it with a chance of 1 in 2^256, which is why
// inequality is enough to prove that a new one was made.
const QByteArray goodToken(64, 'a');

} // namespace

class AdminAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data();
    void verdicts();
    void wildcardListenerKnowsItsOwnAddresses();
    void tokenMatching_data();
    void tokenMatching();
    void tokenFile_data();
    void tokenFile();
    void tokenFileThroughALink();
    void tokenFileKeptAcrossStarts();
};

void AdminAccessTest::verdicts_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<bool>("openToAll");
    // Kept as an int so that the enum needs no registration as a meta-type; verdicts() casts the
    // result in the same way.
    QTest::addColumn<int>("verdict");

    const QByteArray get = "GET";
    const QByteArray none;
    const QByteArray bearer = "Bearer " + goodToken;
    // Must agree with the address and port given to the listener in verdicts(), or the rows that
    // expect Allowed fail on the Host.
    const QByteArray self = "127.0.0.1:3201";
    // The token comes in the Authorization field, and nowhere else.
    QTest::newRow("bearer") << get << self << none << bearer << false << int(AdminAccess::Allowed);
    QTest::newRow("none") << get << self << none << none << false << int(AdminAccess::Unauthorized);
    QTest::newRow("wrong bearer") << get << self << none
                                  << QByteArray("Bearer " + QByteArray(64, 'b')) << false
                                  << int(AdminAccess::Unauthorized);
    // The four digits are right as far as they go. A comparison that stopped at the end of the
    // shorter value would accept them.
    QTest::newRow("prefix of the token") << get << self << none << QByteArray("Bearer aaaa")
                                         << false << int(AdminAccess::Unauthorized);
    QTest::newRow("basic scheme") << get << self << none << QByteArray("Basic " + goodToken)
                                  << false << int(AdminAccess::Unauthorized);
    QTest::newRow("token without a scheme")
        << get << self << none << goodToken << false << int(AdminAccess::Unauthorized);
    // The dashboard's own files need no token, but still our own Host.
    QTest::newRow("page without token")
        << get << self << none << none << true << int(AdminAccess::Allowed);
    // With openToAll set, the Authorization field has no say: the same header gives Unauthorized
    // in the row "wrong bearer".
    QTest::newRow("page with a wrong token")
        << get << self << none << QByteArray("Bearer " + QByteArray(64, 'b')) << true
        << int(AdminAccess::Allowed);
    QTest::newRow("page for another site") << get << QByteArray("evil.example:3201") << none << none
                                           << true << int(AdminAccess::Forbidden);

    // Host names: the listener's own, localhost, the configured ones; with our port or none.
    QTest::newRow("localhost") << get << QByteArray("localhost:3201") << none << bearer << false
                               << int(AdminAccess::Allowed);
    QTest::newRow("no port") << get << QByteArray("127.0.0.1") << none << bearer << false
                             << int(AdminAccess::Allowed);
    // The configured name is box.lan in lower case, so this row holds only if case is ignored.
    QTest::newRow("configured name, any case") << get << QByteArray("Box.LAN:3201") << none
                                               << bearer << false << int(AdminAccess::Allowed);
    // Accepted although the listener is on the IPv4 loopback address. The brackets keep the colons
    // of the address apart from the one before the port.
    QTest::newRow("IPv6 loopback")
        << get << QByteArray("[::1]:3201") << none << bearer << false << int(AdminAccess::Allowed);
    // DNS rebinding: another site's name pointed at us. Refused even with the token.
    QTest::newRow("other site") << get << QByteArray("evil.example:3201") << none << bearer << false
                                << int(AdminAccess::Forbidden);
    // The port may be left out, but one that is given must be the listener's: 80 is not 3201.
    QTest::newRow("other port") << get << QByteArray("127.0.0.1:80") << none << bearer << false
                                << int(AdminAccess::Forbidden);
    // A good token does not make up for a missing Host, and the verdict is Forbidden rather than
    // Unauthorized.
    QTest::newRow("no host") << get << QByteArray() << none << bearer << false
                             << int(AdminAccess::Forbidden);
    // In a URL the part before the @ is user info and the host is what follows it, so a check of
    // the beginning alone would take this for localhost.
    QTest::newRow("host with user info") << get << QByteArray("localhost@evil.example") << none
                                         << bearer << false << int(AdminAccess::Forbidden);
    QTest::newRow("host with a path") << get << QByteArray("localhost/x") << none << bearer << false
                                      << int(AdminAccess::Forbidden);
    // Ends in an accepted name; only a match of the whole name counts.
    QTest::newRow("suffix of a name") << get << QByteArray("notlocalhost") << none << bearer
                                      << false << int(AdminAccess::Forbidden);

    // Changes come only from the dashboard's own page, or from scripts (no Origin).
    QTest::newRow("post from own page")
        << QByteArray("POST") << self << QByteArray("http://" + self) << bearer << false
        << int(AdminAccess::Allowed);
    QTest::newRow("post from a script")
        << QByteArray("POST") << self << none << bearer << false << int(AdminAccess::Allowed);
    QTest::newRow("post from another site")
        << QByteArray("POST") << self << QByteArray("http://evil.example") << bearer << false
        << int(AdminAccess::Forbidden);
    // An origin is scheme, host and port together, so another service on the same address, here on
    // port 8080, counts as another site. The method shows that the rule is not for POST alone.
    QTest::newRow("delete from another port")
        << QByteArray("DELETE") << self << QByteArray("http://127.0.0.1:8080") << bearer << false
        << int(AdminAccess::Forbidden);
    // Browsers send the word null for an origin they do not name, such as a sandboxed frame. It
    // must not be taken for an absent Origin, which the row "post from a script" allows.
    QTest::newRow("post from an opaque origin") << QByteArray("POST") << self << QByteArray("null")
                                                << bearer << false << int(AdminAccess::Forbidden);
    // Reading is harmless from anywhere the token came with.
    QTest::newRow("get with another origin") << get << self << QByteArray("http://evil.example")
                                             << bearer << false << int(AdminAccess::Allowed);
}

void AdminAccessTest::verdicts()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, authorization);
    QFETCH(bool, openToAll);
    QFETCH(int, verdict);
    const AdminAccess access(AdminToken(goodToken), QStringLiteral("127.0.0.1"), 3201,
                             {QStringLiteral("box.lan")});
    QCOMPARE(int(access.check({method, host, origin, authorization, openToAll})), verdict);
}

void AdminAccessTest::wildcardListenerKnowsItsOwnAddresses()
{
    const AdminAccess access(AdminToken(goodToken), QStringLiteral("0.0.0.0"), 3201, {});
    const QByteArray bearer = "Bearer " + goodToken;
    QCOMPARE(access.check({"GET", "127.0.0.1:3201", {}, bearer, false}), AdminAccess::Allowed);
    // An address that is no interface of this machine is another site's.
    QCOMPARE(access.check({"GET", "203.0.113.9:3201", {}, bearer, false}), AdminAccess::Forbidden);
}

// The two rows of equal length differ from the token in one digit, at either end, so a comparison
// that skips the first or last digit is noticed. The rows of 65 and 63 digits do the same for the
// length.
void AdminAccessTest::tokenMatching_data()
{
    QTest::addColumn<QByteArray>("candidate");
    QTest::addColumn<bool>("matches");
    QTest::newRow("same") << goodToken << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("last digit differs") << QByteArray(63, 'a') + 'b' << false;
    QTest::newRow("first digit differs") << 'b' + QByteArray(63, 'a') << false;
    QTest::newRow("longer") << goodToken + 'a' << false;
    QTest::newRow("shorter") << QByteArray(63, 'a') << false;
}

void AdminAccessTest::tokenMatching()
{
    QFETCH(QByteArray, candidate);
    QFETCH(bool, matches);
    QCOMPARE(AdminToken(goodToken).matches(candidate), matches);
}

void AdminAccessTest::tokenFile_data()
{
    QTest::addColumn<QByteArray>("stored");
    // Permission bits of the file before the start; 0 means that no file is made at all, not a
    // file without permissions.
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<bool>("kept");
    // What the log says when the file is not kept; empty for none.
    QTest::addColumn<QString>("warning");
    const QString unusable = QStringLiteral("holds no usable token");
    const QString replaced = QStringLiteral("was open to other users; it is replaced");
    QTest::newRow("missing") << QByteArray() << 0 << false << QString();
    QTest::newRow("usable") << QByteArray(goodToken + "\n") << 0600 << true << QString();
    // tokenFile() compares the mode afterwards too, so a kept file must stay 0400 and not be
    // widened to 0600.
    QTest::newRow("usable, read-only") << QByteArray(goodToken + "\n") << 0400 << true << QString();
    // Whoever could read the file may hold the token: a new one takes the access back.
    QTest::newRow("usable, readable by all")
        << QByteArray(goodToken + "\n") << 0644 << false << replaced;
    QTest::newRow("usable, readable by the group")
        << QByteArray(goodToken + "\n") << 0640 << false << replaced;
    // With 0602 others cannot read the token, but they could have written one that they know, so
    // it is not kept either.
    QTest::newRow("usable, writable by others")
        << QByteArray(goodToken + "\n") << 0602 << false << replaced;
    QTest::newRow("too short") << QByteArray("abc123\n") << 0600 << false << unusable;
    QTest::newRow("not hex") << QByteArray(64, 'z') << 0600 << false << unusable;
    // Gives no token, just like the missing file, but here there was something to replace, so a
    // warning is expected.
    QTest::newRow("empty file") << QByteArray("") << 0600 << false << unusable;
}

void AdminAccessTest::tokenFile()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, storedMode);
    QFETCH(bool, kept);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("admin.token"));
    if (storedMode != 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        file.close();
        // Set after writing, because the mode of a new file depends on the umask and a file with
        // mode 0400 could not be opened for writing.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(storedMode)) == 0);
    }
    // Has to be registered before the call that logs. Qt Test fails the row if the announced
    // message never comes.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QString error;
    const std::optional<AdminToken> token = AdminToken::loadOrCreate(path, &error);
    QVERIFY2(token, qPrintable(error));
    if (kept) {
        QCOMPARE(token->value(), goodToken);
        QCOMPARE(vexo::test::fileMode(path), storedMode);
    } else {
        // 32 random bytes: 256 bits, well over the 128 asked for.
        QCOMPARE(token->value().size(), 64);
        QVERIFY(AdminToken::isUsable(token->value()));
        QVERIFY(token->value() != goodToken);
        // A fresh file that only the user may read.
        QCOMPARE(vexo::test::fileMode(path), 0600);
    }
    // The file must hold the token that was returned, or the next start would work with another
    // one. Trimming drops the line end that a stored token may have.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed(), token->value());
}

void AdminAccessTest::tokenFileThroughALink()
{
    // A link in place of the file is replaced by a file of its own; what it pointed at,
    // readable by others, neither gives the token nor is written.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(goodToken);
    file.close();
    // A plain file with this mode and content would be kept, as the row "usable" shows, so the
    // link is the only reason left for refusing it.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0600) == 0);
    const QString path = dir.filePath(QStringLiteral("admin.token"));
    QVERIFY(QFile::link(target, path));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be read")));
    QString error;
    const std::optional<AdminToken> token = AdminToken::loadOrCreate(path, &error);
    QVERIFY2(token, qPrintable(error));
    QVERIFY(token->value() != goodToken);
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(vexo::test::fileMode(path), 0600);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), goodToken);
}

// The first call creates the file and the second has to read it back. A token made anew at each
// start would fail the comparison.
void AdminAccessTest::tokenFileKeptAcrossStarts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("admin.token"));
    QString error;
    const std::optional<AdminToken> first = AdminToken::loadOrCreate(path, &error);
    const std::optional<AdminToken> second = AdminToken::loadOrCreate(path, &error);
    // Both results are checked before they are dereferenced below; a failing QVERIFY leaves the
    // test here.
    QVERIFY(first && second);
    QCOMPARE(second->value(), first->value());
    // Two fresh files never share a token.
    QTemporaryDir other;
    const std::optional<AdminToken> third =
        AdminToken::loadOrCreate(other.filePath(QStringLiteral("admin.token")), &error);
    QVERIFY(third);
    QVERIFY(third->value() != first->value());
}

VEXO_TEST_MAIN(AdminAccessTest)
#include "AdminAccessTest.moc"
