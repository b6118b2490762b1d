#include "torrent/MappedRead.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <thread>

namespace {

// A file of `pages` pages mapped whole, then cut to its first page: touching any later
// page of the mapping raises a bus error.
class ShrunkMapping
{
public:
    ShrunkMapping(const QString &path, int pages) : length(size_t(pages) * pageSize())
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || !file.write(QByteArray(int(length), 'x')))
            return;
        void *map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file.handle(), 0);
        if (map == MAP_FAILED || !file.resize(qint64(pageSize())))
            return;
        bytes = static_cast<const volatile char *>(map);
    }
    ~ShrunkMapping()
    {
        if (bytes)
            ::munmap(const_cast<char *>(bytes), length);
    }

    static size_t pageSize() { return size_t(::sysconf(_SC_PAGESIZE)); }
    // Where readMapped is told the read goes.
    const char *begin() const { return const_cast<const char *>(bytes); }

    // Volatile, so that the tests' touches are made.
    const volatile char *bytes = nullptr;
    const size_t length;
};

// A handler of the kind the torrent library has for its own mapped reads: it jumps back
// when a bus error comes while its read is under way.
thread_local sigjmp_buf *volatile foreignRead = nullptr;
void onForeignBusError(int, siginfo_t *, void *)
{
    if (foreignRead)
        siglongjmp(*foreignRead, 1);
    ::signal(SIGBUS, SIG_DFL);
}

} // namespace

class MappedReadTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void shrunkFileEndsTheReadOnly();
    void otherBusErrorsStillEndTheProcess_data();
    void otherBusErrorsStillEndTheProcess();
    void earlierHandlerStillGetsItsOwn();

private:
    QTemporaryDir scratch;
};

void MappedReadTest::initTestCase()
{
    // A bus error ends the process the default way, as in the program, which handles none
    // itself; the test framework's crash handler would start a debugger in the child.
    ::signal(SIGBUS, SIG_DFL);
}

void MappedReadTest::shrunkFileEndsTheReadOnly()
{
    const ShrunkMapping mapping(scratch.filePath(QStringLiteral("shrunk")), 3);
    QVERIFY(mapping.bytes);
    const size_t page = ShrunkMapping::pageSize();
    int pagesRead = 0;
    const auto readEveryPage = [&] {
        for (size_t offset = 0; offset < mapping.length; offset += page) {
            (void)mapping.bytes[offset];
            ++pagesRead;
        }
    };

    QVERIFY(!readMapped(mapping.begin(), mapping.length, readEveryPage));
    QCOMPARE(pagesRead, 1);
    // The thread goes on: what is still there reads, and the next lost page is caught
    // again, on this thread and on another.
    pagesRead = 0;
    QVERIFY(readMapped(mapping.begin(), page, [&] { pagesRead += mapping.bytes[0] == 'x'; }));
    QCOMPARE(pagesRead, 1);
    QVERIFY(!readMapped(mapping.begin(), mapping.length, readEveryPage));
    bool caughtElsewhere = false;
    std::thread other(
        [&] { caughtElsewhere = !readMapped(mapping.begin(), mapping.length, readEveryPage); });
    other.join();
    QVERIFY(caughtElsewhere);
}

void MappedReadTest::otherBusErrorsStillEndTheProcess_data()
{
    QTest::addColumn<bool>("readUnderWay");
    QTest::newRow("no read under way") << false;
    QTest::newRow("outside the read's range") << true;
}

void MappedReadTest::otherBusErrorsStillEndTheProcess()
{
    QFETCH(bool, readUnderWay);
    const ShrunkMapping mapping(scratch.filePath(QStringLiteral("elsewhere")), 3);
    QVERIFY(mapping.bytes);
    const size_t page = ShrunkMapping::pageSize();
    // Installs the handler, as the hashing has by the time anything else faults.
    QVERIFY(readMapped(mapping.begin(), page, [] {}));

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // A handler that returns to the faulting read again and again ends here.
        ::alarm(10);
        const auto touchLostPage = [&] { (void)mapping.bytes[2 * page]; };
        if (readUnderWay)
            readMapped(mapping.begin(), page, touchLostPage);
        else
            touchLostPage();
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status), "the child lived on");
    QCOMPARE(WTERMSIG(status), SIGBUS);
}

void MappedReadTest::earlierHandlerStillGetsItsOwn()
{
    const ShrunkMapping mapping(scratch.filePath(QStringLiteral("foreign")), 3);
    QVERIFY(mapping.bytes);
    const size_t page = ShrunkMapping::pageSize();
    struct sigaction foreign = {};
    foreign.sa_sigaction = onForeignBusError;
    foreign.sa_flags = SA_SIGINFO;
    sigemptyset(&foreign.sa_mask);
    QCOMPARE(::sigaction(SIGBUS, &foreign, nullptr), 0);
    // Puts this handler in front of the other one.
    QVERIFY(!readMapped(mapping.begin(), mapping.length, [&] { (void)mapping.bytes[2 * page]; }));

    sigjmp_buf jump;
    volatile bool caught = false;
    if (sigsetjmp(jump, 1) == 0) {
        foreignRead = &jump;
        (void)mapping.bytes[2 * page];
    } else {
        caught = true;
    }
    foreignRead = nullptr;
    ::signal(SIGBUS, SIG_DFL);
    QVERIFY(caught);
}

VEXO_TEST_MAIN(MappedReadTest)
#include "MappedReadTest.moc"
