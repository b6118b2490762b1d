#include "common/BigNumber.h"
#include "common/PathHelpers.h"
#include "common/Qt4Hash.h"

#include "TestEnvironment.h"

#include <QApplication>

class CommonTest : public QObject
{
    Q_OBJECT
private slots:
    void hexRoundTrip_data();
    void hexRoundTrip();
    void hexToHashRejects_data();
    void hexToHashRejects();
    void validity();
    void qt4Hash_data();
    void qt4Hash();
    void pathHelpers_data();
    void pathHelpers();
};

void CommonTest::hexRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("upper");
    QTest::newRow("upper") << "0123456789ABCDEF0123456789ABCDEF01234567"
                           << "0123456789ABCDEF0123456789ABCDEF01234567";
    QTest::newRow("lower") << "abcdef0123456789abcdef0123456789abcdef01"
                           << "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    QTest::newRow("trailing text ignored") << "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF/name.mkv"
                                           << "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
}

void CommonTest::hexRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, upper);
    const big_number hash = hexToHash(text);
    QCOMPARE(hashToHex(hash), upper);
    QCOMPARE(hashToLowerHex(hash), upper.toLower());
    QVERIFY(isValidHash(hash));
}

void CommonTest::hexToHashRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("39 digits") << "0123456789ABCDEF0123456789ABCDEF0123456";
    QTest::newRow("bad pair") << "0123456789ABCDEF0123456789ABCDEF012345G7";
    QTest::newRow("sign") << "+123456789ABCDEF0123456789ABCDEF01234567";
}

void CommonTest::hexToHashRejects()
{
    QFETCH(QString, text);
    QCOMPARE(hexToHash(text), big_number());
    QVERIFY(!isValidHash(hexToHash(text)));
}

void CommonTest::validity()
{
    // The five little-endian words 1, 0, 0, 0, 0xFFFFFFFF wrap to zero: not valid, although
    // the bytes are not all zero.
    big_number wraps;
    wraps[0] = 1;
    for (int i = 16; i < 20; ++i)
        wraps[i] = char(0xff);
    QVERIFY(!isValidHash(wraps));
    big_number one;
    one[19] = 1;
    QVERIFY(isValidHash(one));
}

void CommonTest::qt4Hash_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<uint>("expected");
    QTest::addColumn<uint>("expectedUtf8");
    QTest::newRow("empty") << "" << 0u << 0u;
    QTest::newRow("abc") << "abc" << 26499u << 26499u;
    QTest::newRow("long path folds high bits")
        << "C:/movies/a long directory name" << 107263893u << 107263893u;
    QTest::newRow("non-ASCII uses UTF-16 code units")
        << QString::fromUtf8("D:/Movies/Drama/我的电影.mkv") << 132856934u << 260706374u;
}

void CommonTest::qt4Hash()
{
    QFETCH(QString, key);
    QFETCH(uint, expected);
    QFETCH(uint, expectedUtf8);
    QCOMPARE(::qt4Hash(key), expected);
    QCOMPARE(::qt4Hash(key.toUtf8()), expectedUtf8);
    QVERIFY(::qt4Hash(key) < (1u << 28));
}

void CommonTest::pathHelpers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << "/srv/movies/a.mkv"
                           << "a.mkv"
                           << "/srv/movies"
                           << "mkv";
    QTest::newRow("no separator") << "a.mkv"
                                  << ""
                                  << ""
                                  << "mkv";
    QTest::newRow("no suffix") << "/srv/movies/readme"
                               << "readme"
                               << "/srv/movies"
                               << "";
    QTest::newRow("two dots") << "/x/d.avi.part"
                              << "d.avi.part"
                              << "/x"
                              << "part";
    QTest::newRow("trailing slash") << "/srv/movies/"
                                    << ""
                                    << "/srv/movies"
                                    << "";
    QTest::newRow("dot directory") << "/a.b/c"
                                   << "c"
                                   << "/a.b"
                                   << "b/c";
}

void CommonTest::pathHelpers()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, dir);
    QFETCH(QString, suffix);
    QCOMPARE(fileNameOf(path), name);
    QCOMPARE(dirOf(path), dir);
    QCOMPARE(suffixOf(path), suffix);
}

VEXO_TEST_MAIN(CommonTest)
#include "CommonTest.moc"
