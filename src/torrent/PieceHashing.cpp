#include "torrent/PieceHashing.h"

#include "torrent/MappedRead.h"

#include "common/FileVersion.h"

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QtGlobal>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <libtorrent/hasher.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Reads are made in chunks of whole pieces of about this size, or of parts of this size of
// larger pieces: a chunk is still in the processor's cache when a hashing thread takes it,
// the reads are large enough for the disk to stream, and an abort is seen within
// milliseconds.
constexpr std::int64_t kChunkBytes = 1024 * 1024;
// Chunks read ahead per hashing thread, to ride out moments when the reader is not
// scheduled.
constexpr int kChunksPerThread = 4;
// How far chunks hashed in place may be brought in ahead of the hashing. The kernel reads
// ahead of what is asked for; when the hashing threads catch up with it, they wait on the
// disk and the disk waits on them.
constexpr std::int64_t kReadAheadBytes = 64 * 1024 * 1024;

std::int64_t pageSize()
{
    static const std::int64_t size = ::sysconf(_SC_PAGESIZE);
    return size;
}

// The read-ahead window of `device` in bytes, or -1 where it cannot be found.
std::int64_t readAheadBytes(dev_t device)
{
    static QMutex mutex;
    static std::map<dev_t, std::int64_t> known;
    QMutexLocker lock(&mutex);
    const auto found = known.find(device);
    if (found != known.end())
        return found->second;
    const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    // Devices and file systems with a backing device of their own; a partition has its
    // disk's.
    std::ifstream window("/sys/class/bdi/" + id + "/read_ahead_kb");
    if (!window)
        window.open("/sys/dev/block/" + id + "/../queue/read_ahead_kb");
    std::int64_t kib = 0;
    const std::int64_t bytes = (window >> kib) && kib >= 0 ? kib * 1024 : -1;
    known.emplace(device, bytes);
    return bytes;
}

// Whether mapped reads of files on `device` stream as well as large reads. The kernel reads
// ahead of the pages that a mapping touches no further than the device's read-ahead window
// (twice it for a file read sequentially), while a large read is fetched in requests of its
// own size. With the usual window of 128 KiB a cold movie mapped takes a third longer than
// read in chunks, with 512 KiB a little longer; with 2 MiB or more it comes faster, as
// nothing is copied. Where the window cannot be found, reads are used.
bool mappedReadsStream(dev_t device)
{
    return readAheadBytes(device) >= 2 * kChunkBytes;
}

// Which pages of a file the page cache held before the hashing read them, so that what the
// hasher reads can be dropped again without taking out pages that were there already: a
// movie that is being served while another is published stays in memory. Reading a movie
// of many gigabytes would otherwise push everything else out of the cache. It also tells
// the chunks that need no reading from the disk.
//
// Looking at a whole movie costs tens of milliseconds (a lookup per page), so the pages are
// looked at as the reads go, a look-ahead in front of them: further than the kernel reads
// ahead of any read, which would otherwise make pages that only the hashing brought in look
// as if they had been cached before.
class CacheFootprint
{
public:
    // `map` holds the file's first `size` bytes, untouched ahead of the reads: mincore
    // only looks at the cache there. Without a mapping nothing is known, and nothing is
    // dropped. `readAhead` is the device's read-ahead window in bytes (-1: unknown).
    void start(const void *map, std::int64_t size, std::int64_t readAhead)
    {
        mapping = static_cast<const char *>(map);
        fileSize = size;
        // The kernel reads ahead up to twice the window for a file read in sequence.
        lookAhead = std::max(kMinLookAhead, 4 * readAhead);
        if (mapping && size > 0)
            resident.assign(size_t((size + pageSize() - 1) / pageSize()), 0);
    }

    // Learns the pages up to the look-ahead past `end`. Called on the thread that reads,
    // before anything of [offset, end) is read.
    void learnUpTo(std::int64_t end)
    {
        std::int64_t known = knownEnd.load(std::memory_order_relaxed);
        if (!mapping || failed || known >= fileSize || end + lookAhead <= known)
            return;
        // A step at a time, beyond what is needed now, so that few calls are made.
        const std::int64_t upTo = std::min(fileSize, end + lookAhead + kLearnStep);
        if (::mincore(const_cast<char *>(mapping) + known, size_t(upTo - known),
                      resident.data() + known / pageSize()) != 0) {
            failed = true;
            return;
        }
        // Whole pages; the last one may hold the end of the file.
        knownEnd.store(std::min(fileSize, (upTo + pageSize() - 1) / pageSize() * pageSize()),
                       std::memory_order_release);
    }

    // Whether every page of [offset, offset + length) was cached; false when not known.
    bool cached(std::int64_t offset, std::int64_t length) const
    {
        if (offset + length > knownEnd.load(std::memory_order_acquire))
            return false;
        const std::int64_t endPage = (offset + length + pageSize() - 1) / pageSize();
        for (std::int64_t i = offset / pageSize(); i < endPage; ++i)
            if (!(resident[size_t(i)] & 1))
                return false;
        return true;
    }

    // Drops the pages of [offset, offset + length) that were not cached before the hashing
    // read them. The data has been hashed already; a failure only leaves pages cached.
    void dropRead(int fd, std::int64_t offset, std::int64_t length) const
    {
        if (keepEverything() || length <= 0)
            return;
        const std::int64_t page = pageSize();
        const std::int64_t firstPage = offset / page;
        const std::int64_t endPage =
            std::min((offset + length + page - 1) / page,
                     (knownEnd.load(std::memory_order_acquire) + page - 1) / page);
        std::int64_t run = -1;
        for (std::int64_t i = firstPage; i <= endPage; ++i) {
            const bool drop = i < endPage && !(resident[size_t(i)] & 1);
            if (drop && run < 0) {
                run = i;
            } else if (!drop && run >= 0) {
                ::posix_fadvise(fd, run * page, (i - run) * page, POSIX_FADV_DONTNEED);
                run = -1;
            }
        }
    }

private:
    // Only for measuring what the dropping is worth: VEXO_HASH_KEEP_CACHE=1 leaves the cache
    // to the kernel.
    static bool keepEverything()
    {
        static const bool keep = qEnvironmentVariableIntValue("VEXO_HASH_KEEP_CACHE") != 0;
        return keep;
    }

    static constexpr std::int64_t kMinLookAhead = 64 * 1024 * 1024;
    static constexpr std::int64_t kLearnStep = 16 * 1024 * 1024;

    const char *mapping = nullptr;
    std::int64_t fileSize = 0;
    std::int64_t lookAhead = kMinLookAhead;
    // Written at and past knownEnd by the thread that reads, read below it by any.
    std::vector<unsigned char> resident;
    std::atomic<std::int64_t> knownEnd{0};
    bool failed = false;
};

// The version of a file of the storage when it was opened for hashing and when the hashing
// let go of it: the same twice, or the hashed bytes may not be the file's.
struct VersionCheck
{
    FileVersion opened;
    FileVersion closed;
};

// One file of the storage, open for as long as something still reads it or drops its
// pages from the cache. It is mapped whole where the file system allows, which tells what
// the page cache holds, and lets chunks that lie inside it be hashed in place, only brought
// into memory by the reader, which saves copying every byte once more. Where mapped reads
// stream (mappedReadsStream) that is how chunks not cached yet are read; otherwise, and
// for chunks that span files, its bytes are read into buffers.
class SourceFile
{
public:
    SourceFile(const QString &path, std::int64_t expectedSize, HashReads reads, VersionCheck &check)
        : path(path), size(expectedSize), check(check)
    {
        // Never through a link in place of the file: what is hashed is what lies there.
        descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info;
        const char *problem = descriptor < 0 || ::fstat(descriptor, &info) != 0
                                  ? std::strerror(errno)
                              : !S_ISREG(info.st_mode) ? "not a file"
                                                       : nullptr;
        const bool shrank = !problem && info.st_size < expectedSize;
        if (problem || shrank) {
            if (descriptor >= 0)
                ::close(descriptor);
            throw std::runtime_error(shrank ? "file shrank: " + path.toStdString()
                                            : "cannot open " + path.toStdString() + ": " + problem);
        }
        check.opened = FileVersion::ofHandle(descriptor);
        if (size > 0) {
            void *map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, descriptor, 0);
            if (map != MAP_FAILED)
                mapped = static_cast<char *>(map);
        }
        footprint.start(mapped, size, readAheadBytes(info.st_dev));
        hashInPlace = mapped && (reads == HashReads::Mapped ||
                                 (reads == HashReads::ByDevice && mappedReadsStream(info.st_dev)));
        if (hashInPlace)
            ::madvise(mapped, size_t(size), MADV_SEQUENTIAL);
        // Tell the kernel to read ahead aggressively; a failure only costs speed.
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;
    ~SourceFile()
    {
        if (mapped)
            ::munmap(mapped, size_t(size));
        check.closed = FileVersion::ofHandle(descriptor);
        ::close(descriptor);
    }

    std::string name() const { return path.toStdString(); }

    // Learns what the page cache holds up to a look-ahead past `end`; see CacheFootprint.
    // On the thread that reads, before it reads anything before `end`.
    void learnCacheUpTo(std::int64_t end) { footprint.learnUpTo(end); }
    // Whether the page cache held [offset, offset + length) before the hashing read any of
    // it; learnCacheUpTo(offset + length) first.
    bool wasCached(std::int64_t offset, std::int64_t length) const
    {
        return footprint.cached(offset, length);
    }

    // The mapped bytes [offset, offset + length), brought into memory for the hashing.
    // Null when the file is not hashed in place or the kernel cannot bring mapped pages in
    // without touching them; the caller reads the bytes then.
    const char *prefetch(std::int64_t offset, std::int64_t length)
    {
        return hashInPlace ? populate(offset, length) : nullptr;
    }

    // The same for bytes the page cache holds: the hashing threads then hash them where they
    // lie instead of copying them first, and the mapping is the reader's work rather than
    // theirs. Mapping a mebibyte in takes a few microseconds where the cache holds it in
    // folios of 2 MiB (the kernel maps those whole) and some seventy in pages of 4 KiB,
    // about what copying it does; the caller decides whether the reader has that time.
    //
    // A mapping that took far longer than that shows a machine busy with other work, where
    // the reader is held back and every mapping let go again costs the hashing threads more
    // (the other processors are told to forget it): null is returned for the next chunks,
    // which the hashing threads then read, and mapping is tried again after them.
    const char *mapCached(std::int64_t offset, std::int64_t length)
    {
        if (cachedChunksToRead > 0) {
            --cachedChunksToRead;
            return nullptr;
        }
        const auto start = std::chrono::steady_clock::now();
        const char *data = populate(offset, length);
        const auto took = std::chrono::steady_clock::now() - start;
        if (took > kSlowMapPerMiB * (double(length) / (1024 * 1024)))
            cachedChunksToRead = kCachedChunksBetweenTries;
        return data;
    }

    // Reads length bytes from offset; safe on any thread.
    void read(char *out, std::int64_t offset, std::int64_t length) const
    {
        while (length > 0) {
            const ssize_t got = ::pread(descriptor, out, size_t(length), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw std::runtime_error("cannot read " + name() + ": " +
                                         (got < 0 ? std::strerror(errno) : "it ended early"));
            out += got;
            offset += got;
            length -= got;
        }
    }

    // See CacheFootprint::dropRead; safe on any thread. Mapped pages are let go first, as the
    // kernel keeps those that are mapped.
    void dropRead(std::int64_t offset, std::int64_t length) const
    {
        if (mapped && length > 0)
            advise(offset, length, MADV_DONTNEED);
        footprint.dropRead(descriptor, offset, length);
    }

private:
    // Brings the mapped bytes [offset, offset + length) into memory; null when the file is
    // not mapped or the kernel cannot do that without touching them.
    const char *populate(std::int64_t offset, std::int64_t length)
    {
        if (!mapped || !populateWorks)
            return nullptr;
        while (advise(offset, length, MADV_POPULATE_READ) != 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (errno == EINVAL) {
                // Linux before 5.14.
                populateWorks = false;
                return nullptr;
            }
            // EFAULT: a touch would have raised a bus error.
            throw std::runtime_error(
                "cannot read " + name() + ": " +
                (errno == EFAULT ? "it ended early or could not be read" : std::strerror(errno)));
        }
        return mapped + offset;
    }

    // madvise over the mapped pages that hold [offset, offset + length).
    int advise(std::int64_t offset, std::int64_t length, int advice) const
    {
        const std::int64_t from = offset / pageSize() * pageSize();
        return ::madvise(mapped + from, size_t(offset + length - from), advice);
    }

    static constexpr std::chrono::duration<double, std::micro> kSlowMapPerMiB{200};
    static constexpr int kCachedChunksBetweenTries = 64;

    static inline std::atomic_bool populateWorks{true};

    const QString path;
    const std::int64_t size;
    VersionCheck &check;
    int descriptor = -1;
    // The whole file, touched only where it is hashed in place.
    char *mapped = nullptr;
    // Whether the chunks not cached yet are.
    bool hashInPlace = false;
    // Cached chunks the hashing threads read before mapping one in is tried again.
    int cachedChunksToRead = 0;
    CacheFootprint footprint;
};

// Pages of a file that a read brought into the cache, to be dropped once they are hashed.
struct CacheDrop
{
    std::shared_ptr<const SourceFile> file;
    std::int64_t offset = 0;
    std::int64_t length = 0;

    void apply() const
    {
        if (file)
            file->dropRead(offset, length);
    }
};

// Drops what has been hashed from the page cache in file order and in runs of kDropRun
// bytes. A drop right behind the reads finds pages the kernel has not yet put on its page
// lists; it then drains the lists of every processor, and with a drop per chunk from
// several threads that cost more than reading the movie.
class DropBehind
{
public:
    DropBehind() = default;
    DropBehind(const DropBehind &) = delete;
    DropBehind &operator=(const DropBehind &) = delete;
    // What was read and not dropped yet goes now: after a failure or an abort as well.
    ~DropBehind() { finish(); }

    // Drops everything still waiting and lets go of its files. Once the hashing is over.
    void finish()
    {
        for (auto &[index, drop] : hashed)
            drop.apply();
        hashed.clear();
        run.apply();
        run = {};
    }

    // Chunk `index` is hashed: its drop is made once every chunk before it is hashed too.
    // Chunks are numbered from 0 without gaps. Safe on any thread.
    void hashedChunk(int index, CacheDrop drop)
    {
        std::vector<CacheDrop> ready;
        {
            QMutexLocker lock(&mutex);
            hashed.emplace(index, std::move(drop));
            for (auto next = hashed.find(nextIndex); next != hashed.end();
                 next = hashed.find(++nextIndex)) {
                CacheDrop &part = next->second;
                if (part.file) {
                    if (part.file == run.file && run.offset + run.length == part.offset) {
                        run.length += part.length;
                    } else {
                        ready.push_back(std::move(run));
                        run = std::move(part);
                    }
                }
                hashed.erase(next);
                if (run.length >= kDropRun)
                    ready.push_back(std::exchange(run, {}));
            }
        }
        // Outside the lock: the other threads go on hashing meanwhile.
        for (const CacheDrop &each : ready)
            each.apply();
    }

private:
    static constexpr std::int64_t kDropRun = 32 * 1024 * 1024;

    QMutex mutex;
    // Hashed chunks waiting for one before them.
    std::map<int, CacheDrop> hashed;
    int nextIndex = 0;
    // Adjacent drops of one file gathered so far.
    CacheDrop run;
};

// A buffer that chunks are copied into. Uninitialised: every byte is read into before it
// is hashed, and clearing megabytes for each of thousands of small movies costs more than
// hashing them. Aligned to pages like the page cache they are copied from: the kernel's copy
// into a buffer that starts a few bytes into a page runs at little more than half the speed.
struct FreeBuffer
{
    void operator()(char *buffer) const { std::free(buffer); }
};
using ReadBuffer = std::unique_ptr<char, FreeBuffer>;

ReadBuffer makeReadBuffer(std::int64_t size)
{
    constexpr std::int64_t kAlignment = 4096;
    ReadBuffer buffer(static_cast<char *>(std::aligned_alloc(
        kAlignment,
        size_t((std::max<std::int64_t>(1, size) + kAlignment - 1) / kAlignment * kAlignment))));
    if (!buffer)
        throw std::bad_alloc();
    return buffer;
}

// Buffers for the chunks that the reader copies, made as they are first needed and reused:
// when no chunk is copied, there are none. Acquire blocks while all of them are being
// hashed, which keeps the copying a few chunks ahead of the hashing.
class BufferPool
{
public:
    BufferPool(int count, std::int64_t size) : length(size), available(count) {}

    char *acquire()
    {
        available.acquire();
        QMutexLocker lock(&mutex);
        if (freeBuffers.empty()) {
            buffers.push_back(makeReadBuffer(length));
            return buffers.back().get();
        }
        char *buffer = freeBuffers.back();
        freeBuffers.pop_back();
        return buffer;
    }

    void release(char *buffer)
    {
        {
            QMutexLocker lock(&mutex);
            freeBuffers.push_back(buffer);
        }
        available.release();
    }

private:
    const std::int64_t length;
    std::vector<ReadBuffer> buffers;
    std::vector<char *> freeBuffers;
    QSemaphore available;
    QMutex mutex;
};

// The bytes of one chunk, ready to be hashed, or where the hashing thread reads them.
struct ChunkBytes
{
    const char *data = nullptr;
    // The pool's buffer that data points into, when the reader copied the bytes.
    char *buffer = nullptr;
    // Also what keeps a mapped file open until its bytes are hashed.
    CacheDrop drop;
    // Without data: the file that the hashing thread reads the chunk from, at `offset`.
    std::shared_ptr<const SourceFile> source;
    std::int64_t offset = 0;
};

// Reads the storage's files as one continuous byte stream, the way pieces span them.
class StorageStream
{
public:
    StorageStream(const lt::file_storage &files, const std::string &basePath, HashReads reads,
                  std::vector<VersionCheck> &checks)
        : storage(files), base(basePath), reads(reads), checks(checks)
    {
    }

    // Lets go of the file open last.
    void close() { file.reset(); }

    // The next size bytes, when they lie inside one file. Where the page cache holds them:
    // in place (SourceFile::mapCached) while `readerAhead` says that the hashing threads have
    // enough in hand for the reader to spend the time mapping them in, or else for the
    // hashing thread to read (copying them is then all the reading there is, and it spreads
    // over the hashing threads instead of holding them up behind the reader). The reader so
    // maps in as much as it keeps up with, all of it where the cache holds large folios, and
    // the hashing threads copy only the rest. Bytes not cached yet: in place, when the file
    // is hashed so; or else copied into a buffer of `buffers`.
    ChunkBytes next(std::int64_t size, BufferPool &buffers, bool readerAhead)
    {
        if (left == 0)
            openNext();
        ChunkBytes bytes;
        if (file && size <= left) {
            file->learnCacheUpTo(position + size);
            const bool cached = reads == HashReads::ByDevice && file->wasCached(position, size);
            if (cached && readerAhead)
                bytes.data = file->mapCached(position, size);
            if (!bytes.data && (cached || reads == HashReads::ByHashers)) {
                bytes.source = file;
                bytes.offset = position;
                position += size;
                left -= size;
                return bytes;
            }
            if (!bytes.data)
                bytes.data = file->prefetch(position, size);
            if (bytes.data) {
                bytes.drop = {file, position, size};
                position += size;
                left -= size;
                return bytes;
            }
        }
        bytes.buffer = buffers.acquire();
        bytes.data = bytes.buffer;
        bytes.drop = copy(bytes.buffer, size);
        return bytes;
    }

private:
    // Copies the next size bytes. Returns what is left to drop from the cache: a chunk of one
    // file leaves that to the thread that hashes it, off the path of the reads; one that
    // spans files has its pages dropped at once, so that no more than a few files ever stay
    // open.
    CacheDrop copy(char *out, std::int64_t size)
    {
        std::vector<CacheDrop> drops;
        while (size > 0) {
            if (left == 0)
                openNext();
            const std::int64_t n = std::min(size, left);
            if (!file) {
                std::memset(out, 0, size_t(n));
            } else {
                file->learnCacheUpTo(position + n);
                file->read(out, position, n);
                drops.push_back({file, position, n});
                position += n;
            }
            out += n;
            size -= n;
            left -= n;
        }
        if (drops.size() == 1)
            return std::move(drops.front());
        for (const CacheDrop &drop : drops)
            drop.apply();
        return {};
    }

    void openNext()
    {
        do {
            current = started ? lt::file_index_t(int(current) + 1) : lt::file_index_t(0);
            started = true;
            if (int(current) >= storage.num_files())
                throw std::runtime_error("storage ended before its last piece");
            left = storage.file_size(current);
        } while (left == 0);

        file.reset();
        position = 0;
        if (!storage.pad_file_at(current))
            file = std::make_shared<SourceFile>(
                QString::fromStdString(storage.file_path(current, base)), left, reads,
                checks[size_t(static_cast<int>(current))]);
    }

    const lt::file_storage &storage;
    const std::string base;
    const HashReads reads;
    std::vector<VersionCheck> &checks;
    // The open file; none for a pad file.
    std::shared_ptr<SourceFile> file;
    // Where the next read of the open file starts.
    std::int64_t position = 0;
    lt::file_index_t current{0};
    bool started = false;
    std::int64_t left = 0;
};

// How the storage is cut into the chunks that are read: whole pieces of about kChunkBytes
// together when pieces are smaller, each piece in parts of kChunkBytes when they are
// larger. With parts a buffer is a megabyte whatever the piece size (buffers of whole 16 MiB
// pieces took 448 MiB on seven threads), and a thread starts on a piece as soon as its first
// megabyte is read.
class ChunkPlan
{
public:
    struct Chunk
    {
        std::int64_t begin = 0;
        std::int64_t end = 0;
        // The pieces [firstPiece, lastPiece) that the chunk holds or is part of.
        int firstPiece = 0;
        int lastPiece = 0;
        // Which hashing lane takes it: every part of a piece goes to the same one.
        int lane = 0;
    };

    ChunkPlan(std::int64_t pieceLength, std::int64_t totalSize)
        : pieceLength(pieceLength), totalSize(totalSize),
          piecesPerChunk(int(std::max<std::int64_t>(1, kChunkBytes / pieceLength))),
          partsPerPiece(int((pieceLength + kChunkBytes - 1) / kChunkBytes)),
          chunkLength(partsPerPiece > 1 ? kChunkBytes : pieceLength * piecesPerChunk)
    {
    }

    std::int64_t length() const { return chunkLength; }
    // 1 when chunks hold whole pieces.
    int partsOfAPiece() const { return partsPerPiece; }

    int count() const
    {
        if (partsPerPiece == 1)
            return int((totalSize + chunkLength - 1) / chunkLength);
        // Whole parts of every piece but the last, which may be short.
        const std::int64_t lastPiece = (totalSize - 1) / pieceLength;
        const std::int64_t lastPieceLength = totalSize - lastPiece * pieceLength;
        return int(lastPiece * partsPerPiece + (lastPieceLength + chunkLength - 1) / chunkLength);
    }

    Chunk chunk(int index) const
    {
        Chunk chunk;
        if (partsPerPiece == 1) {
            chunk.firstPiece = index * piecesPerChunk;
            chunk.begin = chunk.firstPiece * pieceLength;
            chunk.end = std::min(totalSize, chunk.begin + chunkLength);
            chunk.lastPiece = int((chunk.end + pieceLength - 1) / pieceLength);
            chunk.lane = index;
            return chunk;
        }
        const int piece = index / partsPerPiece;
        const std::int64_t pieceEnd = std::min(totalSize, (piece + 1) * pieceLength);
        chunk.firstPiece = piece;
        chunk.lastPiece = piece + 1;
        chunk.begin = piece * pieceLength + (index % partsPerPiece) * chunkLength;
        chunk.end = std::min(pieceEnd, chunk.begin + chunkLength);
        chunk.lane = piece;
        return chunk;
    }

private:
    const std::int64_t pieceLength;
    const std::int64_t totalSize;
    const int piecesPerChunk;
    const int partsPerPiece;
    const std::int64_t chunkLength;
};

// The chunks handed to the hashing threads that none has started on yet, which tells the
// reader whether it has time to map the next one in (StorageStream::next). Chunks of whole
// pieces go to whichever thread is free, pieces in parts each to its lane.
//
// The reader maps chunks in more slowly than the threads hash them where the cache holds
// pages of 4 KiB, so the chunks in line hover about the depth at which it stops mapping;
// that depth is what the threads have to go on while the system holds the reader back (on
// a busy machine for milliseconds at a time). Whole pieces: three quarters of the chunks
// under way, some seven for each thread. Parts: a whole piece in each lane.
class HashingBacklog
{
public:
    // partsPerLane: the parts of a piece when pieces go in parts to lanes, else 0.
    HashingBacklog(int threads, int partsPerLane, int chunksUnderWay)
        : waiting(size_t(partsPerLane > 0 ? threads : 1)),
          perQueue(partsPerLane > 0 ? partsPerLane : std::max(threads, chunksUnderWay * 3 / 4))
    {
    }

    void handed(int lane) { waiting[index(lane)].fetch_add(1, std::memory_order_relaxed); }
    void started(int lane) { waiting[index(lane)].fetch_sub(1, std::memory_order_relaxed); }

    // Whether the hashing threads have enough in line for the reader to take its time.
    bool full() const
    {
        return std::all_of(waiting.begin(), waiting.end(), [this](const std::atomic_int &count) {
            return count.load(std::memory_order_relaxed) >= perQueue;
        });
    }

private:
    std::size_t index(int lane) const { return waiting.size() == 1 ? 0 : std::size_t(lane); }

    std::vector<std::atomic_int> waiting;
    const int perQueue;
};

} // namespace

bool hashPieces(lt::create_torrent &torrent, const std::string &basePath,
                const std::atomic_bool &abort, int hashingThreads,
                const std::function<void(int)> &progress, HashReads reads,
                std::vector<FileVersion> *versions)
{
    const lt::file_storage &files = torrent.files();
    const int pieceCount = torrent.num_pieces();
    const std::int64_t pieceLength = torrent.piece_length();
    const std::int64_t totalSize = files.total_size();
    hashingThreads = std::max(1, hashingThreads);
    const ChunkPlan plan(pieceLength, totalSize);

    std::vector<lt::sha1_hash> hashes(static_cast<size_t>(pieceCount));
    std::atomic_int piecesDone{0};
    std::atomic_bool failed{false};
    QMutex failureMutex;
    std::string failure;
    std::vector<VersionCheck> checks(size_t(files.num_files()));
    StorageStream stream(files, basePath, reads, checks);
    const int chunkCount = plan.count();
    // Enough chunks under way for every thread to have a piece of its own, and no more nor
    // larger buffers than the file can fill; chunks hashed in place need no buffer, and
    // may run further ahead of the hashing, so that the disk streams.
    const int bufferCount = std::max(
        1, std::min(chunkCount, hashingThreads * std::max(kChunksPerThread, plan.partsOfAPiece())));
    BufferPool buffers(bufferCount, std::max<std::int64_t>(1, std::min(plan.length(), totalSize)));
    const int windowChunks =
        std::max(bufferCount, std::min(chunkCount, int(kReadAheadBytes / plan.length())));
    QSemaphore window(windowChunks);
    // The chunks the hashing threads read themselves: one buffer for each, so that taking
    // one never waits.
    BufferPool ownReads(hashingThreads, plan.length());
    // Pieces in parts: one lane per thread, the parts of a piece go to the same lane, which
    // feeds them in order to its hasher. Chunks of whole pieces go to whichever thread is
    // free, so that a thread the system holds back leaves its share to the others.
    const bool inParts = plan.partsOfAPiece() > 1;
    std::vector<lt::hasher> laneHashers(static_cast<size_t>(hashingThreads));
    const auto fail = [&](std::string what) {
        QMutexLocker lock(&failureMutex);
        if (!failed)
            failure = std::move(what);
        failed = true;
    };
    DropBehind dropBehind;
    HashingBacklog backlog(hashingThreads, inParts ? plan.partsOfAPiece() : 0, windowChunks);
    // Declared after everything the hashing uses so that it is joined before that goes away,
    // also when the reader throws.
    boost::asio::thread_pool workers(static_cast<size_t>(hashingThreads));
    std::vector<boost::asio::strand<boost::asio::thread_pool::executor_type>> lanes;
    for (int i = 0; i < hashingThreads; ++i)
        lanes.push_back(boost::asio::make_strand(workers.get_executor()));

    try {
        for (int index = 0; index < chunkCount && !abort && !failed; ++index) {
            const ChunkPlan::Chunk chunk = plan.chunk(index);
            window.acquire();
            ChunkBytes bytes = stream.next(chunk.end - chunk.begin, buffers, backlog.full());
            const int lane = chunk.lane % hashingThreads;

            auto hash = [&, index, chunk, lane, bytes = std::move(bytes)]() mutable {
                backlog.started(lane);
                const std::int64_t length = chunk.end - chunk.begin;
                char *ownBuffer = nullptr;
                if (bytes.source && !abort && !failed) {
                    try {
                        ownBuffer = ownReads.acquire();
                        bytes.drop = {bytes.source, bytes.offset, length};
                        bytes.source->read(ownBuffer, bytes.offset, length);
                        bytes.data = ownBuffer;
                    } catch (const std::exception &error) {
                        fail(error.what());
                    }
                }
                if (!abort && !failed) {
                    lt::hasher wholePieces;
                    lt::hasher &hasher = inParts ? laneHashers[size_t(lane)] : wholePieces;
                    // Owns nothing: a file that shrinks leaves it halfway.
                    const auto hashChunk = [&] {
                        for (int piece = chunk.firstPiece; piece < chunk.lastPiece; ++piece) {
                            const std::int64_t pieceBegin = piece * pieceLength;
                            const std::int64_t pieceEnd =
                                std::min(totalSize, pieceBegin + pieceLength);
                            const std::int64_t from = std::max(chunk.begin, pieceBegin);
                            const std::int64_t to = std::min(chunk.end, pieceEnd);
                            hasher.update(bytes.data + (from - chunk.begin), int(to - from));
                            if (to == pieceEnd) {
                                hashes[size_t(piece)] = hasher.final();
                                hasher.reset();
                                ++piecesDone;
                            }
                        }
                    };
                    // Only mapped bytes can go away under the hashing.
                    if (bytes.buffer || bytes.source)
                        hashChunk();
                    else if (!readMapped(bytes.data, size_t(length), hashChunk))
                        fail("file shrank: " + bytes.drop.file->name());
                }
                if (bytes.buffer)
                    buffers.release(bytes.buffer);
                if (ownBuffer)
                    ownReads.release(ownBuffer);
                dropBehind.hashedChunk(index, std::move(bytes.drop));
                // The file may be let go of here, which takes its version.
                bytes.source.reset();
                window.release();
            };
            backlog.handed(lane);
            if (inParts)
                boost::asio::post(lanes[size_t(lane)], std::move(hash));
            else
                boost::asio::post(workers, std::move(hash));
            if (progress)
                progress(piecesDone);
        }
        // The last chunks: where the hashing threads read them, handing them over takes
        // no time, and the hashing still shows its progress as each one is hashed.
        for (int i = 0; i < windowChunks; ++i) {
            window.acquire();
            if (progress && !abort && !failed)
                progress(piecesDone);
        }
    } catch (...) {
        failed = true;
        throw;
    }
    workers.join();
    // Every file is let go of, which takes its version once more.
    dropBehind.finish();
    stream.close();

    if (failed)
        throw std::runtime_error(failure);
    if (abort)
        return false;
    for (lt::file_index_t index : files.file_range()) {
        const VersionCheck &check = checks[size_t(static_cast<int>(index))];
        if (check.opened != check.closed)
            throw std::runtime_error("file changed while it was hashed: " +
                                     files.file_path(index, basePath));
    }
    if (versions) {
        versions->clear();
        for (const VersionCheck &check : checks)
            versions->push_back(check.opened);
    }
    for (int piece = 0; piece < pieceCount; ++piece)
        torrent.set_hash(lt::piece_index_t(piece), hashes[size_t(piece)]);
    if (progress)
        progress(pieceCount);
    return true;
}
