/*
 * Drives the admin access check and its token with table rows and small scenarios. Request parts
 * go into AdminAccess::check, and the verdict shows that host, origin and token are judged
 * together: a good token does not rescue a bad host, and a good host without a token is only
 * unauthorized. The remaining tests cover AdminToken, first its comparison, then the file it is
 * loaded from or created in. They share one known token, and the file tests work in temporary
 * directories, so no run sees the files of an earlier one.
 */
#include "admin/AdminAccess.h"
#include "admin/AdminToken.h"

#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Sixty-four hex digits, the form the token file tests expect to be kept. Being known, it lets a
// test tell a stored token from a newly made one.
const QByteArray goodToken(64, 'a');

// Permission bits of a file, or 0 when stat fails, so a missing file cannot pass the comparison
// with 0600.
mode_t modeOf(const QString &path)
{
    // The keyword is needed because stat names both this type and the function called below.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    return info.st_mode & 0777;
}

} // namespace

class AdminAccessTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs verdicts() once for each row that verdicts_data() adds; the _data slots are not
    // run as tests themselves. The other pairs work the same way.
    void verdicts_data();
    void verdicts();
    void wildcardListenerKnowsItsOwnAddresses();
    void tokenMatching_data();
    void tokenMatching();
    void tokenFile_data();
    void tokenFile();
    void tokenFileKeptAcrossStarts();
};

// Each row streams its values in the order of the columns and with exactly their types, hence the
// explicit QByteArray() for an absent part and the int() around the verdict.
void AdminAccessTest::verdicts_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("queryToken");
    QTest::addColumn<int>("verdict");

    const QByteArray bearer = "Bearer " + goodToken;
    // Another cookie comes first, so the token has to be found beyond the start of the header.
    const QByteArray cookie = "theme=dark; vexo_admin=" + goodToken;
    // Address and port must agree with those verdicts() gives to AdminAccess; a row with this host
    // tests only its other parts.
    const QByteArray self = "127.0.0.1:3201";
    // The token, by each way it may come.
    QTest::newRow("bearer") << QByteArray("GET") << self << QByteArray() << bearer << QByteArray()
                            << QByteArray() << int(AdminAccess::Allowed);
    QTest::newRow("cookie") << QByteArray("GET") << self << QByteArray() << QByteArray() << cookie
                            << QByteArray() << int(AdminAccess::Allowed);
    QTest::newRow("query") << QByteArray("GET") << self << QByteArray() << QByteArray()
                           << QByteArray() << goodToken << int(AdminAccess::Allowed);
    QTest::newRow("none") << QByteArray("GET") << self << QByteArray() << QByteArray()
                          << QByteArray() << QByteArray() << int(AdminAccess::Unauthorized);
    // The cookie holds the right token, yet the verdict is Unauthorized: a wrong Authorization
    // header is not made good by another source.
    QTest::newRow("wrong bearer") << QByteArray("GET") << self << QByteArray()
                                  << QByteArray("Bearer " + QByteArray(64, 'b')) << cookie
                                  << QByteArray() << int(AdminAccess::Unauthorized);
    QTest::newRow("prefix of the token")
        << QByteArray("GET") << self << QByteArray() << QByteArray("Bearer aaaa") << QByteArray()
        << QByteArray() << int(AdminAccess::Unauthorized);
    // The right token under a scheme other than Bearer does not count.
    QTest::newRow("basic scheme") << QByteArray("GET") << self << QByteArray()
                                  << QByteArray("Basic " + goodToken) << QByteArray()
                                  << QByteArray() << int(AdminAccess::Unauthorized);
    // The name ends in vexo_admin, so a plain text search for the cookie name would wrongly accept
    // it.
    QTest::newRow("cookie of another name")
        << QByteArray("GET") << self << QByteArray() << QByteArray()
        << QByteArray("xvexo_admin=" + goodToken) << QByteArray() << int(AdminAccess::Unauthorized);

    // Host names: the listener's own, localhost, the configured ones; with our port or none.
    QTest::newRow("localhost") << QByteArray("GET") << QByteArray("localhost:3201") << QByteArray()
                               << bearer << QByteArray() << QByteArray()
                               << int(AdminAccess::Allowed);
    // A Host without a port is accepted although the listener's port is 3201.
    QTest::newRow("no port") << QByteArray("GET") << QByteArray("127.0.0.1") << QByteArray()
                             << bearer << QByteArray() << QByteArray() << int(AdminAccess::Allowed);
    // Matches the configured box.lan, since case does not count in host names.
    QTest::newRow("configured name, any case")
        << QByteArray("GET") << QByteArray("Box.LAN:3201") << QByteArray() << bearer << QByteArray()
        << QByteArray() << int(AdminAccess::Allowed);
    QTest::newRow("IPv6 loopback")
        << QByteArray("GET") << QByteArray("[::1]:3201") << QByteArray() << bearer << QByteArray()
        << QByteArray() << int(AdminAccess::Allowed);
    // DNS rebinding: another site's name pointed at us. Refused even with the token.
    QTest::newRow("other site") << QByteArray("GET") << QByteArray("evil.example:3201")
                                << QByteArray() << bearer << QByteArray() << QByteArray()
                                << int(AdminAccess::Forbidden);
    // The address is right but port 80 is not 3201, which is enough to refuse.
    QTest::newRow("other port") << QByteArray("GET") << QByteArray("127.0.0.1:80") << QByteArray()
                                << bearer << QByteArray() << QByteArray()
                                << int(AdminAccess::Forbidden);
    QTest::newRow("no host") << QByteArray("GET") << QByteArray() << QByteArray() << bearer
                             << QByteArray() << QByteArray() << int(AdminAccess::Forbidden);
    // The part before the @ is user info, so the host here is evil.example and not localhost.
    QTest::newRow("host with user info")
        << QByteArray("GET") << QByteArray("localhost@evil.example") << QByteArray() << bearer
        << QByteArray() << QByteArray() << int(AdminAccess::Forbidden);
    QTest::newRow("host with a path")
        << QByteArray("GET") << QByteArray("localhost/x") << QByteArray() << bearer << QByteArray()
        << QByteArray() << int(AdminAccess::Forbidden);
    // Ends in an accepted name, so the whole name has to be compared.
    QTest::newRow("suffix of a name")
        << QByteArray("GET") << QByteArray("notlocalhost") << QByteArray() << bearer << QByteArray()
        << QByteArray() << int(AdminAccess::Forbidden);

    // Changes come only from the dashboard's own page, or from scripts (no Origin).
    QTest::newRow("post from own page")
        << QByteArray("POST") << self << QByteArray("http://" + self) << QByteArray() << cookie
        << QByteArray() << int(AdminAccess::Allowed);
    QTest::newRow("post from a script")
        << QByteArray("POST") << self << QByteArray() << bearer << QByteArray() << QByteArray()
        << int(AdminAccess::Allowed);
    // A browser may attach the cookie by itself, so a valid one does not prove that the dashboard
    // sent the request; the Origin decides.
    QTest::newRow("post from another site")
        << QByteArray("POST") << self << QByteArray("http://evil.example") << QByteArray() << cookie
        << QByteArray() << int(AdminAccess::Forbidden);
    // An origin includes its port: 8080 on the same address is another site, even with the token.
    QTest::newRow("delete from another port")
        << QByteArray("DELETE") << self << QByteArray("http://127.0.0.1:8080") << bearer
        << QByteArray() << QByteArray() << int(AdminAccess::Forbidden);
    // The text "null" is a header that is present, so it must not pass for the missing Origin of a
    // script.
    QTest::newRow("post from an opaque origin")
        << QByteArray("POST") << self << QByteArray("null") << bearer << QByteArray()
        << QByteArray() << int(AdminAccess::Forbidden);
    // Reading is harmless from anywhere the token came with.
    QTest::newRow("get with another origin")
        << QByteArray("GET") << self << QByteArray("http://evil.example") << bearer << QByteArray()
        << QByteArray() << int(AdminAccess::Allowed);
}

// Builds a new AdminAccess for each row, so no row depends on an earlier one.
void AdminAccessTest::verdicts()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, queryToken);
    QFETCH(int, verdict);
    // The port and the extra name are what the host rows rely on: 3201 and box.lan.
    const AdminAccess access(AdminToken(goodToken), QStringLiteral("127.0.0.1"), 3201,
                             {QStringLiteral("box.lan")});
    QCOMPARE(int(access.check({method, host, origin, authorization, cookie, queryToken})), verdict);
}

void AdminAccessTest::wildcardListenerKnowsItsOwnAddresses()
{
    const AdminAccess access(AdminToken(goodToken), QStringLiteral("0.0.0.0"), 3201, {});
    const QByteArray bearer = "Bearer " + goodToken;
    QCOMPARE(access.check({"GET", "127.0.0.1:3201", {}, bearer, {}, {}}), AdminAccess::Allowed);
    // An address that is no interface of this machine is another site's.
    QCOMPARE(access.check({"GET", "203.0.113.9:3201", {}, bearer, {}, {}}), AdminAccess::Forbidden);
}

// Covers a difference at either end at equal length, and a candidate one digit too long or too
// short, so neither a prefix nor a partial comparison passes.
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

// A storedMode of 0 means that no file is written beforehand; kept tells whether the stored token
// must survive loading.
void AdminAccessTest::tokenFile_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<bool>("kept");
    QTest::newRow("missing") << QByteArray() << 0 << false;
    // The line end is not part of the token and must not make it unusable.
    QTest::newRow("usable") << QByteArray(goodToken + "\n") << 0600 << true;
    // Open permissions do not cost the token; tokenFile() checks that they are narrowed to 0600.
    QTest::newRow("usable, readable by all") << QByteArray(goodToken + "\n") << 0644 << true;
    QTest::newRow("too short") << QByteArray("abc123\n") << 0600 << false;
    // The length is right, so only the check of the digits can reject it.
    QTest::newRow("not hex") << QByteArray(64, 'z') << 0600 << false;
    QTest::newRow("empty file") << QByteArray("") << 0600 << false;
}

// Prepares the file as the row says, loads it, then checks the token, the permissions and the
// contents on disk.
void AdminAccessTest::tokenFile()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, storedMode);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("admin.token"));
    if (storedMode != 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        // Closing flushes the contents, so loadOrCreate reads the complete file.
        file.close();
        // Set explicitly because the umask affects the mode a new file gets.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(storedMode)) == 0);
    }
    QString error;
    const std::optional<AdminToken> token = AdminToken::loadOrCreate(path, &error);
    // An unusable file is no error: a token must come back for every row.
    QVERIFY2(token, qPrintable(error));
    if (kept) {
        QCOMPARE(token->value(), goodToken);
    } else {
        // 32 random bytes: 256 bits, well over the 128 asked for.
        QCOMPARE(token->value().size(), 64);
        QVERIFY(AdminToken::isUsable(token->value()));
        QVERIFY(token->value() != goodToken);
    }
    // Whatever was there, only the user may read the file now.
    QCOMPARE(modeOf(path), mode_t(0600));
    // Reads the file back, because a replacement token that was returned but not stored would be
    // lost at the next start.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed(), token->value());
}

// The first call creates the file and the second must read it, as two starts of the program would.
void AdminAccessTest::tokenFileKeptAcrossStarts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("admin.token"));
    QString error;
    const std::optional<AdminToken> first = AdminToken::loadOrCreate(path, &error);
    const std::optional<AdminToken> second = AdminToken::loadOrCreate(path, &error);
    QVERIFY(first && second);
    QCOMPARE(second->value(), first->value());
    // Two fresh files never share a token.
    QTemporaryDir other;
    // A different directory forces a new token, which shows that the value is not fixed.
    const std::optional<AdminToken> third =
        AdminToken::loadOrCreate(other.filePath(QStringLiteral("admin.token")), &error);
    QVERIFY(third);
    QVERIFY(third->value() != first->value());
}

VEXO_TEST_MAIN(AdminAccessTest)
#include "AdminAccessTest.moc"
