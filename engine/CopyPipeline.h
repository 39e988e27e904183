#pragma once
// Copies the input into its piece files on two helper threads while the
// calling thread sees every chunk, so that hashing (the slow part of a run)
// overlaps with reading and writing.
//
//   reader thread:  input -> chunks of at most 1 MiB, never across a piece
//                   boundary; tests the cancel flag before each piece and
//                   each read, exactly where a plain copy loop would.
//   writer thread:  creates each piece file (one open at a time), writes
//                   the chunks to it and closes it, checking the close.
//   calling thread: consume(chunk) for every chunk in input order, and only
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
// CopyPieces returns or throws.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileio/FileIO_IF.h"

// Called on the calling thread for each chunk read, in order.
using ChunkConsumer = std::function<void(const unsigned char* data, std::uint32_t count)>;

// Copies input into new files named piecePaths (created with CreateBinary
// through files), divideSize bytes each, stopping early when the input ends
// or a cancel is requested. Returns false when the input changed while it
// was read (FileIO_IF::Unchanged after the last read), true otherwise.
// Throws the first failure in input order (FileError from Create, Read,
// Write, Close or Eof, where a read of nothing before the end counts as a
// failed read; or what consume throws).
bool CopyPieces(FileIO_Factory& files, std::unique_ptr<FileIO_IF> input, const std::vector<std::wstring>& piecePaths,
                std::uint64_t divideSize, const ChunkConsumer& consume);
