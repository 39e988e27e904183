#include "engine/CopyPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "base/NarrowCast.h"
#include "engine/DivideProgress.h"
#include "fileio/DescriptorIO.h"

namespace {
constexpr std::uint32_t kChunkSize = 1048576;
constexpr std::uint64_t kSlots = 4;  // buffers in flight: enough to keep all three threads busy, small in memory

enum class ItemKind { PieceStart, Chunk, Failure };

struct Item {
    ItemKind kind = ItemKind::Chunk;
    std::size_t piece = 0;         // PieceStart: index into the piece paths
    std::uint32_t count = 0;       // Chunk: bytes in the slot's buffer
    std::exception_ptr failure;    // Failure: what the reader hit
};

class Pipeline {
public:
    Pipeline(FileIO_Factory& files, std::unique_ptr<FileIO_IF> input, const std::vector<std::wstring>& piecePaths,
             std::uint64_t divideSize)
        : files_(files), input_(std::move(input)), piecePaths_(piecePaths), divideSize_(divideSize),
          buffers_(kSlots, std::vector<unsigned char>(kChunkSize)), ring_(kSlots) {}

    // Stops the helper threads wherever they are and waits for them.
    ~Pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
    }

    // Returns whether the input stayed unchanged while it was read.
    bool Run(const ChunkConsumer& consume) {
        reader_ = std::thread([this] { Read(); });
        writer_ = std::thread([this] { Write(); });
        for (;;) {
            Item item;
            const unsigned char* data = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The next item must exist and the writer must be done with
                // everything before it (or have failed there).
                changed_.wait(lock, [&] {
                    return (consumed_ < produced_ && written_ >= consumed_) || (writerFailure_ && written_ < consumed_) ||
                           (readerDone_ && consumed_ == produced_);
                });
                if (writerFailure_ && written_ < consumed_) std::rethrow_exception(writerFailure_);
                if (readerDone_ && consumed_ == produced_) {
                    changed_.wait(lock, [&] { return writerDone_ || writerFailure_; });
                    if (writerFailure_) std::rethrow_exception(writerFailure_);
                    return inputUnchanged_;
                }
                item = ring_[consumed_ % kSlots];
                data = buffers_[consumed_ % kSlots].data();
            }
            if (item.kind == ItemKind::Failure) std::rethrow_exception(item.failure);
            if (item.kind == ItemKind::Chunk) consume(data, item.count);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++consumed_;
            }
            changed_.notify_all();
        }
    }

private:
    // Waits for a free slot; returns its buffer, or null when stopped.
    unsigned char* FreeSlot() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || produced_ - std::min(written_, consumed_) < kSlots; });
        return stop_ ? nullptr : buffers_[produced_ % kSlots].data();
    }

    void Publish(Item item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ring_[produced_ % kSlots] = std::move(item);
            ++produced_;
        }
        changed_.notify_all();
    }

    // The copy loop's reading half: the same tests, in the same order, as a
    // one-thread loop, so cancel and end of input act at the same places.
    void Read() {
        DivideProgress& progress = g_divideProgress;
        try {
            for (std::size_t i = 0; i < piecePaths_.size() && !progress.cancelRequested; ++i) {
                if (FreeSlot() == nullptr) return;
                Publish({ItemKind::PieceStart, i, 0, nullptr});
                std::uint64_t inPiece = 0;
                while (!progress.cancelRequested && !input_->Eof() && inPiece < divideSize_) {
                    const auto chunk = narrow_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSize, divideSize_ - inPiece));
                    unsigned char* buffer = FreeSlot();
                    if (buffer == nullptr) return;
                    const auto count = static_cast<std::uint32_t>(input_->Read(buffer, chunk));
                    // Nothing read before the end (a file system serving less
                    // than the size it reports, a file cut short under us)
                    // would repeat for ever: it is a failed read.
                    if (count == 0) throw FileError(DescriptorText::ReadFailed, 8);
                    Publish({ItemKind::Chunk, i, count, nullptr});
                    inPiece += count;
                }
            }
            // The stamps were taken when the input was opened, before the
            // first read; this is after the last.
            const bool unchanged = input_->Unchanged();
            std::lock_guard<std::mutex> lock(mutex_);
            inputUnchanged_ = unchanged;
        } catch (...) {
            if (FreeSlot() != nullptr) Publish({ItemKind::Failure, 0, 0, std::current_exception()});
        }
        input_.reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readerDone_ = true;
        }
        changed_.notify_all();
    }

    // Creates, writes and closes the pieces. Each piece is closed, and the
    // close checked, before the next is created and at the end, so a write
    // error that the file system reports only at close is caught in order.
    void Write() {
        std::unique_ptr<FileIO_IF> piece;
        try {
            for (;;) {
                Item item;
                const unsigned char* data = nullptr;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] { return stop_ || written_ < produced_ || readerDone_; });
                    if (stop_) return;
                    if (written_ == produced_) break;  // the input is all written
                    item = ring_[written_ % kSlots];
                    data = buffers_[written_ % kSlots].data();
                }
                if (item.kind == ItemKind::Failure) return;  // the calling thread reports it
                if (item.kind == ItemKind::PieceStart) {
                    if (piece) piece->Close();
                    piece.reset();
                    piece.reset(files_.Create(CreateBinary, piecePaths_[item.piece].c_str()));
                } else {
                    WriteAll(*piece, data, item.count);
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++written_;
                }
                changed_.notify_all();
            }
            if (piece) piece->Close();
        } catch (...) {
            piece.reset();
            std::lock_guard<std::mutex> lock(mutex_);
            writerFailure_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writerDone_ = true;
        }
        changed_.notify_all();
    }

    FileIO_Factory& files_;
    std::unique_ptr<FileIO_IF> input_;  // the reader's
    const std::vector<std::wstring>& piecePaths_;
    const std::uint64_t divideSize_;
    std::vector<std::vector<unsigned char>> buffers_;  // slot i's buffer is buffers_[i]

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> ring_;
    std::uint64_t produced_ = 0;  // items published by the reader
    std::uint64_t written_ = 0;   // items the writer is done with
    std::uint64_t consumed_ = 0;  // items the calling thread is done with
    bool readerDone_ = false;
    bool inputUnchanged_ = false;  // set by the reader after its last read
    bool writerDone_ = false;  // every item written and the last piece closed
    bool stop_ = false;
    std::exception_ptr writerFailure_;  // the writer stopped at item written_

    std::thread reader_;
    std::thread writer_;
};
}  // namespace

bool CopyPieces(FileIO_Factory& files, std::unique_ptr<FileIO_IF> input, const std::vector<std::wstring>& piecePaths,
                std::uint64_t divideSize, const ChunkConsumer& consume) {
    Pipeline pipeline(files, std::move(input), piecePaths, divideSize);
    return pipeline.Run(consume);
}
