#pragma once

#include <libtorrent/create_torrent.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class FileVersion;

// Computes every v1 piece hash of `torrent` and stores it with set_hash. The files of the
// torrent's storage are read below `basePath` in storage order on the calling thread, in
// chunks of about 1 MiB, while `hashingThreads` threads hash the chunks read so far.
//
// `abort` is checked between chunks of about 1 MiB, so an abort takes effect within a few
// milliseconds even in the middle of a large file. Returns false when aborted (no hash is
// stored then). A file that cannot be opened, is shorter than the storage expects or fails
// to read throws std::runtime_error naming the file.
//
// `progress`, when given, is called on the calling thread with the number of pieces
// hashed so far, at most once per chunk.
//
// `reads` says how the hashing threads get at the bytes: what the page cache holds the
// calling thread maps in for them to hash in place while each of them has a chunk in line,
// and they read the rest of it themselves, each into a buffer of its own; what it does not
// hold comes from the files mapped into memory, brought in by the calling thread, where the
// device reads ahead far enough for that to stream (see mappedReadsStream in the source),
// or else copied into buffers by the calling thread. Or always one way, for tests and measurements (chunks that span files are
// always copied by the calling thread).
//
// A file is opened without following a symbolic link in its place, and its version
// (device, inode, size, modification time) is taken from the open descriptor when it is
// opened and again when its last byte is hashed: a file changed meanwhile throws as one
// that shrank does. `versions`, when given, receives the version of every file of the
// storage that was hashed, in storage order (an invalid one for empty and pad files).
enum class HashReads { ByDevice, Mapped, Copied, ByHashers };
bool hashPieces(lt::create_torrent &torrent, const std::string &basePath,
                const std::atomic_bool &abort, int hashingThreads = 2,
                const std::function<void(int piecesDone)> &progress = {},
                HashReads reads = HashReads::ByDevice,
                std::vector<FileVersion> *versions = nullptr);
