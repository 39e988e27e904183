#pragma once
// The one copy loop of both programs. A run reads one byte stream, its
// sources one after the other (each to its end, or to the size the caller
// planned for it: see CopySource), and cuts it into consecutive
// destinations of given sizes: the divider has one source and a destination
// per piece, the joiner one source per piece and a single destination (or
// none that is stored, when it only verifies).
//
// The work runs on one helper thread while the calling thread sees every
// chunk, so that hashing (the slow part of a run) overlaps with reading and
// writing.
//
//   copier thread:  sources -> chunks of at most 1 MiB, never across a
//                   source's end or a destination's boundary; opens each
//                   source when its turn comes (unless the caller has)
//                   and creates each destination (one of each open at a
//                   time), stores every chunk right after reading it (from
//                   the buffer while it is still in this core's cache, or
//                   through the file layer), and closes each destination,
//                   checking the close, once it has started its write-back
//                   (FileIO_IF::StartFlush) when the plan asks for it.
//                   It tests the cancel flag before each destination and
//                   each chunk, exactly where a plain copy loop would.
//   calling thread: consume(chunk) for every chunk in stream order, while
//                   the copier stores it and reads the next ones; a failure
//                   comes after the chunks before it, in the order a
//                   one-thread loop would give them.
//
// A plan may also give a function that sees each chunk's bytes on the
// copier thread, right after the chunk was stored (a second digest, of each
// piece, that must not hold up the calling thread's), from the buffer.
//
// The file layer stores a chunk itself where it can (FileIO_IF::CopyFrom:
// the kernel copies it, or shares the source's blocks on file systems that
// can), and the copier writes it from the buffer where it cannot. When no
// one needs the bytes (no checksum), a chunk the file layer stores is not
// read at all. When they are needed, the chunk is read into the buffer for
// the consumers and may still be stored by the kernel from the source: the
// destination then holds the source's bytes, the consumers saw ours, and a
// write to the source between the two shows only in its stamps (the changed
// sources CopyStream returns), after which the callers trust no digest.
//
// Chunks travel through a ring of a few 1 MiB buffers (CopyPlan::
// chunksInFlight); a buffer is reused once both threads are done with it. Only the calling thread prints or
// throws: a failure of the copier is carried to it and rethrown there,
// after everything that came before it. Every file object is owned by the
// copier, so each is closed on every way out; the copier is stopped and
// joined before CopyStream returns or throws.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileio/FileIO_IF.h"
#include "fileio/Flush.h"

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

// Called on the copier thread for each chunk, in stream order, with the
// indices of the source and the destination it belongs to. Must not print
// (the calling thread may be printing); what it throws fails the copy there.
using CopierConsumer =
    std::function<void(std::size_t source, std::size_t destination, const unsigned char* data, std::uint32_t count)>;

// How long the threads of a copy waited for each other: the calling thread
// for chunks (a hashing thread that starves), the copier for free buffers (a
// copy faster than the hashing). For the benchmark.
struct CopyWaits {
    std::chrono::nanoseconds consumer{0};
    std::chrono::nanoseconds copier{0};
};

// A source the caller opened already, with the size it planned by: it is
// read up to that size and then once more, which must meet its end there.
// Any other end (it grew or shrank since) makes it a changed source.
struct CopySource {
    std::unique_ptr<FileIO_IF> file;
    std::uint64_t size = 0;
};

struct CopyPlan {
    std::vector<CopySource> openSources;  // read in order; or, when empty:
    std::vector<std::wstring> sources;  // opened with ReadBinary, read to their end, in order
    // Or, where the sources are many (the joiner's pieces, never all open at
    // once), their number and a function that opens source index (from 0)
    // when its turn comes, read like openSources; used when both are empty.
    // What it throws fails the copy.
    std::size_t sourceCount = 0;
    std::function<CopySource(std::size_t index)> openSourceAt;
    std::vector<CopyDestination> destinations;  // filled in order; after the stream's end, created empty
    // False when consume looks only at the counts: it then gets null data
    // for the chunks that the file layer stores without our reading them.
    // With onCopier every chunk is read, whatever this says.
    bool bytesNeeded = true;
    CopierConsumer onCopier;  // optional
    CopyWaits* waits = nullptr;  // optional: the run's waits are added to it once its copier is joined
    // Each destination's write-back is started before its close, so that a
    // flush after the copy (fileio/Flush.h) waits for little.
    bool startFlushes = false;
    // Optional: told of each chunk stored (Wrote) and of each destination
    // before its close (Finished), from the copier thread.
    BackgroundFlush* flushAlong = nullptr;
    // The ring's buffers of 1 MiB (at least 2): four keep both threads busy
    // when each has a core; more absorb the bursts of a run whose threads
    // outnumber the cores (a split with recovery files on two).
    std::size_t chunksInFlight = 4;
};

// Called on the calling thread for each chunk, in order; data is null when
// the plan does not need the bytes and they were not read.
using ChunkConsumer = std::function<void(const unsigned char* data, std::uint32_t count)>;

// Copies the sources of plan into its destinations through files, stopping
// early when a cancel is requested (g_divideProgress). Returns the indices
// of the sources, in order, that changed while they were read
// (FileIO_IF::Unchanged after their last read, or an open source that did
// not end at its size); empty when none did. A changed open source ends the
// stream where it ended. Throws the first failure in stream order:
// FileError from Create, Read, Write, Close, Eof or StartFlush, where a
// read of nothing before a source's end counts as a failed read (unless the
// source changed); or what consume throws.
std::vector<std::size_t> CopyStream(FileIO_Factory& files, CopyPlan plan, const ChunkConsumer& consume);
