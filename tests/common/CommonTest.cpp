#include "common/BigNumber.h"
#include "common/ByteRateMeter.h"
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
    void orderAndEquality_data();
    void orderAndEquality();
    void qt4Hash_data();
    void qt4Hash();
    void pathHelpers_data();
    void pathHelpers();
    void splitAtAnySeparator_data();
    void splitAtAnySeparator();
    void byteRate_data();
    void byteRate();
};

void CommonTest::hexRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("upper");
    QTest::newRow("upper") << "0123456789ABCDEF0123456789ABCDEF01234567"
                           << "0123456789ABCDEF0123456789ABCDEF01234567";
    QTest::newRow("lower") << "abcdef0123456789abcdef0123456789abcdef01"
                           << "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    // Only the first 40 characters count, so a hash can be read straight from the front of a
    // longer path.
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
    // One digit short of the 40 that a 20-byte hash needs.
    QTest::newRow("39 digits") << "0123456789ABCDEF0123456789ABCDEF0123456";
    // Only the last pair, G7, is wrong, yet the whole result must be empty and not a hash filled
    // up to that point.
    QTest::newRow("bad pair") << "0123456789ABCDEF0123456789ABCDEF012345G7";
    // Common number parsers would accept the pair +1 as 1, so a sign has to be refused explicitly.
    QTest::newRow("sign") << "+123456789ABCDEF0123456789ABCDEF01234567";
}

void CommonTest::hexToHashRejects()
{
    QFETCH(QString, text);
    // A failed conversion has no error flag of its own: it returns a default big_number, which
    // isValidHash then rejects.
    QCOMPARE(hexToHash(text), big_number());
    QVERIFY(!isValidHash(hexToHash(text)));
}

void CommonTest::validity()
{
    // The five little-endian words 1, 0, 0, 0, 0xFFFFFFFF wrap to zero: not valid, although
    // the bytes are not all zero.
    big_number wraps;
    // Only the bytes that matter are written. The sum relies on a new big_number being all zero.
    wraps[0] = 1;
    for (int i = 16; i < 20; ++i)
        wraps[i] = char(0xff);
    QVERIFY(!isValidHash(wraps));
    big_number one;
    // Byte 19 is the top byte of the fifth little-endian word, so the sum is 0x01000000 and the
    // hash is valid.
    one[19] = 1;
    QVERIFY(isValidHash(one));
}

void CommonTest::orderAndEquality_data()
{
    // Hashes sort as their hexadecimal texts do: the first byte counts most, and every byte
    // is unsigned.
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("order");
    QTest::newRow("same") << "0123456789ABCDEF0123456789ABCDEF01234567"
                          << "0123456789abcdef0123456789abcdef01234567" << 0;
    QTest::newRow("last byte") << "0000000000000000000000000000000000000001"
                               << "0000000000000000000000000000000000000002" << -1;
    QTest::newRow("first byte outweighs the word's others")
        << "0100000000000000000000000000000000000000"
        << "0000000200000000000000000000000000000000" << 1;
    QTest::newRow("high bit is large") << "8000000000000000000000000000000000000000"
                                       << "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF" << 1;
    QTest::newRow("zero is smallest") << "0000000000000000000000000000000000000000"
                                      << "0000000000000000000000000000000000000080" << -1;
}

void CommonTest::orderAndEquality()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, order);
    const big_number a = hexToHash(left);
    const big_number b = hexToHash(right);
    QCOMPARE(a == b, order == 0);
    QCOMPARE(a != b, order != 0);
    QCOMPARE(a < b, order < 0);
    QCOMPARE(b < a, 0 < order);
    QCOMPARE(a < b, hashToHex(a) < hashToHex(b));
    if (order == 0) {
        QCOMPARE(std::hash<big_number>()(a), std::hash<big_number>()(b));
        QCOMPARE(qHash(a, 7), qHash(b, 7));
    }
    QCOMPARE(a.isZero(), left.count(QLatin1Char('0')) == 40);
}

void CommonTest::qt4Hash_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<uint>("expected");
    QTest::addColumn<uint>("expectedUtf8");
    QTest::newRow("empty") << "" << 0u << 0u;
    // Each character shifts the value by four bits and is added: (97 * 16 + 98) * 16 + 99 = 26499.
    // The key is too short for any folding.
    QTest::newRow("abc") << "abc" << 26499u << 26499u;
    // After seven more characters the first one has been shifted by 28 bits, out of the range of
    // the result, so a key this long depends on how the high bits are folded back.
    QTest::newRow("long path folds high bits")
        << "C:/movies/a long directory name" << 107263893u << 107263893u;
    // The four Chinese characters are 4 UTF-16 units but 12 UTF-8 bytes, so the two overloads give
    // different values and cannot stand in for each other.
    QTest::newRow("non-ASCII uses UTF-16 code units")
        << QString::fromUtf8("D:/Movies/Drama/我的电影.mkv") << 132856934u << 260706374u;
}

void CommonTest::qt4Hash()
{
    QFETCH(QString, key);
    QFETCH(uint, expected);
    QFETCH(uint, expectedUtf8);
    // The leading :: is needed because the test slot of the same name hides the free function
    // inside this class.
    QCOMPARE(::qt4Hash(key), expected);
    QCOMPARE(::qt4Hash(key.toUtf8()), expectedUtf8);
    // The top four bits must stay clear, which keeps every result below 268435456.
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
    QTest::newRow("in the root") << "/a.mkv"
                                 << "a.mkv"
                                 << "/"
                                 << "mkv";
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

// Paths as another system writes them, cut at whichever separator comes last.
void CommonTest::splitAtAnySeparator_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hasDir");
    QTest::newRow("backslash") << "films\\.hidden.avi"
                               << "films"
                               << ".hidden.avi" << true;
    QTest::newRow("backslash before slash") << "a\\b/c.avi"
                                            << "a\\b"
                                            << "c.avi" << true;
    QTest::newRow("slash before backslash") << "a/b\\c.avi"
                                            << "a/b"
                                            << "c.avi" << true;
    QTest::newRow("in the root") << "\\c.avi"
                                 << "\\"
                                 << "c.avi" << true;
    QTest::newRow("bare name") << "c.avi"
                               << ""
                               << "c.avi" << false;
}

void CommonTest::splitAtAnySeparator()
{
    QFETCH(QString, path);
    QFETCH(QString, dir);
    QFETCH(QString, name);
    QFETCH(bool, hasDir);
    const PathSplit split = splitPath(path, u"/\\");
    QCOMPARE(split.dir, dir);
    QCOMPARE(split.name, name);
    QCOMPARE(!split.dir.isNull(), hasDir);
}

using Reading = QPair<quint64, qint64>; // total bytes, at msecs

void CommonTest::byteRate_data()
{
    QTest::addColumn<QList<Reading>>("readings");
    QTest::addColumn<QList<qint64>>("rates");
    QTest::newRow("first reading has no interval")
        << QList<Reading>{{5000, 100}} << QList<qint64>{0};
    // Each rate covers only the step since the reading before: 3000 - 1000 bytes in one second
    // gives 2000, not the average since the start.
    QTest::newRow("steady") << QList<Reading>{{0, 0}, {1000, 1000}, {3000, 2000}}
                            << QList<qint64>{0, 1000, 2000};
    // Not whole seconds: 1.5 s and 0.75 s.
    QTest::newRow("uneven intervals")
        << QList<Reading>{{0, 0}, {3000, 1500}, {3750, 2250}} << QList<qint64>{0, 2000, 1000};
    // A second reader right after the first sees the rate, not a zero, and does not shorten
    // the next interval.
    QTest::newRow("readings close together")
        << QList<Reading>{{0, 0}, {4000, 1000}, {4100, 1010}, {8000, 2000}}
        << QList<qint64>{0, 4000, 4000, 4000};
    QTest::newRow("idle") << QList<Reading>{{0, 0}, {2048, 1000}, {2048, 2000}}
                          << QList<qint64>{0, 2048, 0};
    // Long silences count as time, too: a reading after an hour is an hour's average.
    QTest::newRow("long interval")
        << QList<Reading>{{0, 0}, {3600000, 3600000}} << QList<qint64>{0, 1000};
    // A total that falls from 9000 to 100 gives 0, not a negative or wrapped rate. The 100 becomes
    // the new base, so the next second yields 1100 - 100 = 1000.
    QTest::newRow("counter started over")
        << QList<Reading>{{9000, 0}, {100, 1000}, {1100, 2000}} << QList<qint64>{0, 0, 1000};
    // Both the totals and the step of 3000000000 bytes are beyond a signed 32-bit integer, whose
    // maximum is 2147483647, so the whole calculation needs 64 bits.
    QTest::newRow("beyond 4 GiB") << QList<Reading>{{Q_UINT64_C(5) << 32, 0},
                                                    {(Q_UINT64_C(5) << 32) + 3000000000, 1000}}
                                  << QList<qint64>{0, 3000000000};
}

void CommonTest::byteRate()
{
    QFETCH(QList<Reading>, readings);
    QFETCH(QList<qint64>, rates);
    // One meter serves the whole row, since each result depends on the readings before it.
    ByteRateMeter meter;
    QList<qint64> seen;
    for (const Reading &reading : readings) {
        seen.append(meter.read(reading.first, reading.second));
        // rate() must repeat the last result without starting a new interval.
        QCOMPARE(meter.rate(), seen.constLast());
    }
    QCOMPARE(seen, rates);
}

VEXO_TEST_MAIN(CommonTest)
#include "CommonTest.moc"
