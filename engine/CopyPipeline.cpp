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

enum class ItemKind { DestinationStart, Chunk, Failure };

struct Item {
    ItemKind kind = ItemKind::Chunk;
    std::size_t destination = 0;   // DestinationStart: index into the destinations
    std::uint32_t count = 0;       // Chunk: bytes in the slot's buffer
    std::exception_ptr failure;    // Failure: what the reader hit
};

class Pipeline {
public:
    Pipeline(FileIO_Factory& files, CopyPlan plan)
        : files_(files), plan_(std::move(plan)), buffers_(kSlots, std::vector<unsigned char>(kChunkSize)), ring_(kSlots) {}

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

    // Returns the sources that changed while they were read.
    std::vector<std::size_t> Run(const ChunkConsumer& consume) {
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
                    return changedSources_;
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
            std::unique_ptr<FileIO_IF> source;
            std::size_t nextSource = 0;
            std::vector<std::size_t> changed;
            // Closes the current source, noting whether it changed: its
            // stamps were taken at its opening, before its first read, and
            // this is after its last.
            const auto closeSource = [&] {
                if (source && !source->Unchanged()) changed.push_back(nextSource - 1);
                source.reset();
            };
            // Closes the current source and opens the next one, if any.
            const auto openNext = [&] {
                closeSource();
                if (nextSource < plan_.sources.size()) {
                    source.reset(files_.Create(ReadBinary, plan_.sources[nextSource++].c_str()));
                }
            };
            // True once every source has been read to its end.
            const auto streamEnded = [&] {
                while (source && source->Eof()) openNext();
                return !source;
            };
            openNext();
            for (std::size_t i = 0; i < plan_.destinations.size() && !progress.cancelRequested; ++i) {
                if (FreeSlot() == nullptr) return;
                Publish({ItemKind::DestinationStart, i, 0, nullptr});
                const std::uint64_t size = plan_.destinations[i].size;
                std::uint64_t inDestination = 0;
                while (!progress.cancelRequested && !streamEnded() && inDestination < size) {
                    const auto chunk = narrow_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSize, size - inDestination));
                    unsigned char* buffer = FreeSlot();
                    if (buffer == nullptr) return;
                    const auto count = static_cast<std::uint32_t>(source->Read(buffer, chunk));
                    // Nothing read before the end (a file system serving less
                    // than the size it reports, a file cut short under us)
                    // would repeat for ever: it is a failed read.
                    if (count == 0) throw FileError(DescriptorText::ReadFailed, 8);
                    Publish({ItemKind::Chunk, i, count, nullptr});
                    inDestination += count;
                }
            }
            closeSource();  // the one still open when the destinations were full or the run canceled
            std::lock_guard<std::mutex> lock(mutex_);
            changedSources_ = std::move(changed);
        } catch (...) {
            if (FreeSlot() != nullptr) Publish({ItemKind::Failure, 0, 0, std::current_exception()});
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readerDone_ = true;
        }
        changed_.notify_all();
    }

    // Creates, writes and closes the destinations. Each is closed, and the
    // close checked, before the next is created and at the end, so a write
    // error that the file system reports only at close is caught in order.
    void Write() {
        std::unique_ptr<FileIO_IF> file;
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
                if (item.kind == ItemKind::DestinationStart) {
                    if (file) file->Close();
                    file.reset();
                    CopyDestination& destination = plan_.destinations[item.destination];
                    if (destination.file) {
                        file = std::move(destination.file);
                    } else if (!destination.path.empty()) {
                        file.reset(files_.Create(CreateBinary, destination.path.c_str()));
                    }
                } else if (file) {
                    WriteAll(*file, data, item.count);
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++written_;
                }
                changed_.notify_all();
            }
            if (file) file->Close();
        } catch (...) {
            file.reset();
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
    CopyPlan plan_;  // a destination's file belongs to the writer once its turn has come
    std::vector<std::vector<unsigned char>> buffers_;  // slot i's buffer is buffers_[i]

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> ring_;
    std::uint64_t produced_ = 0;  // items published by the reader
    std::uint64_t written_ = 0;   // items the writer is done with
    std::uint64_t consumed_ = 0;  // items the calling thread is done with
    bool readerDone_ = false;
    std::vector<std::size_t> changedSources_;  // set by the reader once it has closed its last source
    bool writerDone_ = false;  // every item written and the last destination closed
    bool stop_ = false;
    std::exception_ptr writerFailure_;  // the writer stopped at item written_

    std::thread reader_;
    std::thread writer_;
};
}  // namespace

std::vector<std::size_t> CopyStream(FileIO_Factory& files, CopyPlan plan, const ChunkConsumer& consume) {
    Pipeline pipeline(files, std::move(plan));
    return pipeline.Run(consume);
}
