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

// Whether mapped reads of files on `device` stream as well as large reads. The kernel reads
// ahead of the pages that a mapping touches no further than the device's read-ahead window
// (twice it for a file read sequentially), while a large read is fetched in requests of its
// own size. With the usual window of 128 KiB a cold movie mapped takes a third longer than
// read in chunks, with 512 KiB a little longer; with 2 MiB or more it comes faster, as
// nothing is copied. Where the window cannot be found, reads are used.
bool mappedReadsStream(dev_t device)
{
    static QMutex mutex;
    static std::map<dev_t, bool> known;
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
    const bool streams = (window >> kib) && kib * 1024 >= 2 * kChunkBytes;
    known.emplace(device, streams);
    return streams;
}

// Which pages of a file the page cache holds, taken when the hasher opens it, so that what
// the hasher reads can be dropped again without taking out pages that were there already:
// a movie that is being served while another is published stays in memory. Reading a
// movie of many gigabytes would otherwise push everything else out of the cache.
class CacheFootprint
{
public:
    // `map` holds the file's first `size` bytes and has not been touched yet: mincore only
    // looks at the cache then. Without a mapping nothing is known, and nothing is dropped.
    void take(const void *map, std::int64_t size)
    {
        resident.clear();
        known = false;
        if (keepEverything() || !map || size <= 0)
            return;
        resident.resize(size_t((size + pageSize() - 1) / pageSize()));
        known = ::mincore(const_cast<void *>(map), size_t(size), resident.data()) == 0;
    }

    // Drops the pages of [offset, offset + length) that were not cached when the file was
    // opened. The data has been hashed already; a failure only leaves pages cached.
    void dropRead(int fd, std::int64_t offset, std::int64_t length) const
    {
        if (!known || length <= 0)
            return;
        const std::int64_t page = pageSize();
        const std::int64_t firstPage = offset / page;
        const std::int64_t endPage =
            std::min<std::int64_t>((offset + length + page - 1) / page, resident.size());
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

    std::vector<unsigned char> resident;
    bool known = false;
};

// The version of a file of the storage when it was opened for hashing and when the hashing
// let go of it: the same twice, or the hashed bytes may not be the file's.
struct VersionCheck
{
    FileVersion opened;
    FileVersion closed;
};

// One file of the storage, open for as long as something still reads it or drops its
// pages from the cache. It is mapped whole where the file system allows and mapped reads
// stream (mappedReadsStream): the chunks that lie inside it are hashed where the page cache
// holds them, and only brought into memory by the reader, which saves copying every byte
// once more. Otherwise, and for chunks that span files, its bytes are read into buffers.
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
        footprint.take(mapped, size);
        const bool mapReads = reads == HashReads::Mapped ||
                              (reads == HashReads::ByDevice && mappedReadsStream(info.st_dev));
        if (mapped && !mapReads) {
            ::munmap(mapped, size_t(size));
            mapped = nullptr;
        }
        if (mapped)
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

    // The mapped bytes [offset, offset + length), brought into memory for the hashing.
    // Null when the file is not mapped or the kernel cannot bring mapped pages in without
    // touching them; the caller reads the bytes then.
    const char *prefetch(std::int64_t offset, std::int64_t length)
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

    // Reads length bytes from offset.
    void read(char *out, std::int64_t offset, std::int64_t length)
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
    // madvise over the mapped pages that hold [offset, offset + length).
    int advise(std::int64_t offset, std::int64_t length, int advice) const
    {
        const std::int64_t from = offset / pageSize() * pageSize();
        return ::madvise(mapped + from, size_t(offset + length - from), advice);
    }

    static inline std::atomic_bool populateWorks{true};

    const QString path;
    const std::int64_t size;
    VersionCheck &check;
    int descriptor = -1;
    char *mapped = nullptr;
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

// Buffers for the chunks that are copied, made as they are first needed and reused: when
// every chunk is hashed in place, there are none. Acquire blocks while all of them are being
// hashed, which keeps the copying a few chunks ahead of the hashing.
class BufferPool
{
public:
    // Uninitialised: every byte is read into before it is hashed, and clearing megabytes
    // for each of thousands of small movies costs more than hashing them. Aligned to pages
    // like the page cache they are copied from: the kernel's copy into a buffer that starts
    // a few bytes into a page runs at little more than half the speed.
    BufferPool(int count, std::int64_t size)
        : length(size_t((size + kAlignment - 1) / kAlignment * kAlignment)), available(count)
    {
    }

    char *acquire()
    {
        available.acquire();
        QMutexLocker lock(&mutex);
        if (freeBuffers.empty()) {
            buffers.emplace_back(static_cast<char *>(std::aligned_alloc(kAlignment, length)));
            if (!buffers.back())
                throw std::bad_alloc();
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
    static constexpr size_t kAlignment = 4096;
    struct Free
    {
        void operator()(char *buffer) const { std::free(buffer); }
    };

    const size_t length;
    std::vector<std::unique_ptr<char, Free>> buffers;
    std::vector<char *> freeBuffers;
    QSemaphore available;
    QMutex mutex;
};

// The bytes of one chunk, ready to be hashed.
struct ChunkBytes
{
    const char *data = nullptr;
    // The pool's buffer that data points into, when the bytes were copied.
    char *buffer = nullptr;
    // Also what keeps a mapped file open until its bytes are hashed.
    CacheDrop drop;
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

    // The next size bytes: in place, when they lie inside one mapped file, or else copied
    // into a buffer of `buffers`.
    ChunkBytes next(std::int64_t size, BufferPool &buffers)
    {
        if (left == 0)
            openNext();
        ChunkBytes bytes;
        if (file && size <= left) {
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
    QSemaphore window(
        std::max(bufferCount, std::min(chunkCount, int(kReadAheadBytes / plan.length()))));
    // One lane per thread; the parts of a piece go to the same lane, which feeds them in
    // order to its hasher.
    std::vector<lt::hasher> laneHashers(static_cast<size_t>(hashingThreads));
    DropBehind dropBehind;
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
            ChunkBytes bytes = stream.next(chunk.end - chunk.begin, buffers);
            const int lane = chunk.lane % hashingThreads;

            boost::asio::post(
                lanes[size_t(lane)], [&, index, chunk, lane, bytes = std::move(bytes)]() mutable {
                    if (!abort && !failed) {
                        lt::hasher &hasher = laneHashers[size_t(lane)];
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
                        if (!readMapped(bytes.data, size_t(chunk.end - chunk.begin), hashChunk)) {
                            QMutexLocker lock(&failureMutex);
                            failure = "file shrank: " + bytes.drop.file->name();
                            failed = true;
                        }
                    }
                    if (bytes.buffer)
                        buffers.release(bytes.buffer);
                    dropBehind.hashedChunk(index, std::move(bytes.drop));
                    window.release();
                });
            if (progress)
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
