#pragma once
// The one copy loop of both programs. A run reads one byte stream, its
// sources read whole one after the other, and cuts it into consecutive
// destinations of given sizes: the divider has one source and a destination
// per piece, the joiner one source per piece and a single destination (or
// none that is stored, when it only verifies).
//
// The work runs on two helper threads while the calling thread sees every
// chunk, so that hashing (the slow part of a run) overlaps with reading and
// writing.
//
//   reader thread:  sources -> chunks of at most 1 MiB, never across a
//                   source's end or a destination's boundary; opens each
//                   source when its turn comes (one open at a time) and
//                   tests the cancel flag before each destination and each
//                   read, exactly where a plain copy loop would.
//   writer thread:  creates each destination file (one open at a time),
//                   writes the chunks to it and closes it, checking the
//                   close.
//   calling thread: consume(chunk) for every chunk in stream order, and only
//                   once the writer has finished everything before that
//                   chunk, so progress, messages and failures come out in
//                   the order a one-thread loop would give them.
//
// Chunks travel through a ring of a few 1 MiB buffers; a buffer is reused
// once both the writer and the calling thread are done with it. Only the
// calling thread prints or throws: a failure of the reader or the writer is
// carried to it and rethrown there, after everything that came before it.
// Every file object is owned by the thread that uses it, so each is closed
// on every way out; the helper threads are stopped and joined before
// CopyStream returns or throws.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileio/FileIO_IF.h"

// Where one stretch of the stream goes.
struct CopyDestination {
    // Created with CreateBinary when its turn comes, unless file is given.
    // Neither: the bytes are only consumed, not stored.
    std::wstring path;
    // A file the caller has created already; written instead of creating
    // path, and closed (checked) like the others.
    std::unique_ptr<FileIO_IF> file;
    // The most bytes it takes; it also ends where the sources end.
    std::uint64_t size = 0;
};

struct CopyPlan {
    std::vector<std::wstring> sources;  // opened with ReadBinary, read to their end, in order
    std::vector<CopyDestination> destinations;  // filled in order; after the stream's end, created empty
};

// Called on the calling thread for each chunk read, in order.
using ChunkConsumer = std::function<void(const unsigned char* data, std::uint32_t count)>;

// Copies the sources of plan into its destinations through files, stopping
// early when a cancel is requested (g_divideProgress). Returns the indices
// into plan.sources, in order, of the sources that changed while they were
// read (FileIO_IF::Unchanged after their last read); empty when none did.
// Throws the first failure in stream order: FileError from Create, Read,
// Write, Close or Eof, where a read of nothing before a source's end counts
// as a failed read; or what consume throws.
std::vector<std::size_t> CopyStream(FileIO_Factory& files, CopyPlan plan, const ChunkConsumer& consume);
