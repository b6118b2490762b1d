#include "publish/PieceHashing.h"

#include <QFile>
#include <QMutex>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <libtorrent/hasher.hpp>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Work is handed out in chunks of whole pieces of about this size. Each worker reads its
// chunk and hashes it at once, while the bytes are still in its core's cache; chunks are
// taken in file order, so the reads stay sequential. Small enough that an abort is seen
// within milliseconds.
constexpr std::int64_t kChunkBytes = 2 * 1024 * 1024;

// Reads byte ranges of the storage's files for one worker, keeping the file it last read
// open: consecutive chunks mostly lie in the same file.
class StorageReader
{
public:
    StorageReader(const lt::file_storage &files, const std::string &basePath)
        : m_files(files), m_basePath(basePath)
    {
    }

    // Reads `size` bytes from the start of `piece` into out.
    void read(lt::piece_index_t piece, std::int64_t size, char *out)
    {
        for (const lt::file_slice &slice : m_files.map_block(piece, 0, size)) {
            if (m_files.pad_file_at(slice.file_index)) {
                std::memset(out, 0, size_t(slice.size));
            } else {
                QFile &file = open(slice.file_index);
                if (!file.seek(slice.offset) || file.read(out, slice.size) != slice.size)
                    throw std::runtime_error("cannot read " + file.fileName().toStdString() + ": " +
                                             file.errorString().toStdString());
            }
            out += slice.size;
        }
    }

private:
    QFile &open(lt::file_index_t index)
    {
        if (m_current == index && m_file.isOpen())
            return m_file;
        m_file.close();
        m_current = index;
        const QString path = QString::fromStdString(m_files.file_path(index, m_basePath));
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw std::runtime_error("cannot open " + path.toStdString() + ": " +
                                     m_file.errorString().toStdString());
        // Ask the kernel for generous read-ahead; a refusal only costs speed.
        ::posix_fadvise(m_file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
        return m_file;
    }

    const lt::file_storage &m_files;
    const std::string m_basePath;
    QFile m_file;
    lt::file_index_t m_current{-1};
};

} // namespace

bool hashPieces(lt::create_torrent &torrent, const std::string &basePath,
                const std::atomic_bool &abort, int hashingThreads,
                const std::function<void(int)> &progress)
{
    const lt::file_storage &files = torrent.files();
    const int pieceCount = torrent.num_pieces();
    const std::int64_t pieceLength = torrent.piece_length();
    const std::int64_t totalSize = files.total_size();
    const int piecesPerChunk = int(std::max<std::int64_t>(1, kChunkBytes / pieceLength));
    const int chunkCount = (pieceCount + piecesPerChunk - 1) / piecesPerChunk;
    hashingThreads = std::max(1, hashingThreads);

    std::vector<lt::sha1_hash> hashes(static_cast<size_t>(pieceCount));
    std::atomic_int nextChunk{0};
    std::atomic_int piecesDone{0};
    std::atomic_bool failed{false};
    QMutex errorMutex;
    std::string error;

    // Every worker, the calling thread included, takes the next chunk until none is left.
    const auto work = [&](bool reportProgress) {
        try {
            StorageReader reader(files, basePath);
            std::vector<char> buffer(size_t(piecesPerChunk) * size_t(pieceLength));
            for (int chunk = nextChunk++; chunk < chunkCount && !abort && !failed;
                 chunk = nextChunk++) {
                const int first = chunk * piecesPerChunk;
                const int last = std::min(pieceCount, first + piecesPerChunk);
                const std::int64_t begin = first * pieceLength;
                reader.read(lt::piece_index_t(first),
                            std::min(totalSize, last * pieceLength) - begin, buffer.data());
                for (int piece = first; piece < last; ++piece) {
                    const char *data = buffer.data() + (piece * pieceLength - begin);
                    const int size = files.piece_size(lt::piece_index_t(piece));
                    hashes[size_t(piece)] = lt::hasher(data, size).final();
                }
                piecesDone += last - first;
                if (reportProgress && progress)
                    progress(piecesDone);
            }
        } catch (const std::exception &e) {
            QMutexLocker lock(&errorMutex);
            if (!failed)
                error = e.what();
            failed = true;
        }
    };

    {
        boost::asio::thread_pool helpers(static_cast<size_t>(std::max(1, hashingThreads - 1)));
        for (int i = 1; i < hashingThreads; ++i)
            boost::asio::post(helpers, [&] { work(false); });
        work(true);
        helpers.join();
    }

    if (failed)
        throw std::runtime_error(error);
    if (abort)
        return false;
    for (int piece = 0; piece < pieceCount; ++piece)
        torrent.set_hash(lt::piece_index_t(piece), hashes[size_t(piece)]);
    if (progress)
        progress(pieceCount);
    return true;
}
