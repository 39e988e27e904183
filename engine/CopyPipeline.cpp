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
constexpr std::uint64_t kToItsEnd = UINT64_MAX;  // the size of a source read until Eof

// Adds the time from its construction to its destruction to total (each
// total is one thread's own).
class WaitClock {
public:
    explicit WaitClock(std::chrono::nanoseconds& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~WaitClock() { total_ += std::chrono::steady_clock::now() - start_; }
    WaitClock(const WaitClock&) = delete;
    WaitClock& operator=(const WaitClock&) = delete;

private:
    std::chrono::nanoseconds& total_;
    std::chrono::steady_clock::time_point start_;
};

enum class ItemKind { Chunk, Failure };

struct Item {
    ItemKind kind = ItemKind::Chunk;
    std::uint32_t count = 0;      // Chunk: bytes in the stream
    bool hasBytes = false;        // Chunk: the slot's buffer holds them
    std::exception_ptr failure;   // Failure: what the copier hit
};

class Pipeline {
public:
    Pipeline(FileIO_Factory& files, CopyPlan plan)
        : files_(files), plan_(std::move(plan)), slots_(std::max<std::size_t>(2, plan_.chunksInFlight)), ring_(slots_) {
        // Left uninitialised, so that the pages of a buffer never used (the
        // file layer stores every chunk itself) take no memory.
        for (std::size_t k = 0; k < slots_; ++k) buffers_.emplace_back(new unsigned char[kChunkSize]);
    }

    // Stops the copier wherever it is and waits for it.
    ~Pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (copier_.joinable()) copier_.join();
        if (plan_.waits != nullptr) {
            plan_.waits->consumer += waits_.consumer;
            plan_.waits->copier += waits_.copier;
        }
    }

    // Returns the sources that changed while they were read.
    std::vector<std::size_t> Run(const ChunkConsumer& consume) {
        copier_ = std::thread([this] { Copy(); });
        for (;;) {
            Item item;
            const unsigned char* data = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                {
                    const WaitClock clock(waits_.consumer);
                    changed_.wait(lock, [&] { return consumed_ < produced_ || copierDone_; });
                }
                if (consumed_ == produced_) return changedSources_;  // everything copied, the last destination closed
                item = ring_[consumed_ % slots_];
                data = buffers_[consumed_ % slots_].get();
            }
            if (item.kind == ItemKind::Failure) std::rethrow_exception(item.failure);
            consume(item.hasBytes ? data : nullptr, item.count);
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
        const WaitClock clock(waits_.copier);
        changed_.wait(lock, [&] { return stop_ || produced_ - consumed_ < slots_; });
        return stop_ ? nullptr : buffers_[produced_ % slots_].get();
    }

    void Publish(Item item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ring_[produced_ % slots_] = std::move(item);
            ++produced_;
        }
        changed_.notify_all();
    }

    // The copy loop: the same tests, in the same order, as a one-thread
    // loop, so cancel, end of input and failures act at the same places.
    // Each chunk is published once it is read (or shared), before it is
    // written, so the calling thread works on it while it is stored; a
    // failure to store it follows it in the ring.
    void Copy() {
        DivideProgress& progress = g_divideProgress;
        std::unique_ptr<FileIO_IF> file;  // the destination being filled
        try {
            std::unique_ptr<FileIO_IF> source;
            std::uint64_t sourceOffset = 0;         // bytes of source read or shared so far
            std::uint64_t sourceSize = kToItsEnd;   // where source must end, when planned
            bool sourceChanged = false;             // source did not end at its planned size
            bool streamCut = false;                 // so no later source is read
            std::size_t nextSource = 0;
            std::vector<std::size_t> changed;
            const bool bytesNeeded = plan_.bytesNeeded || plan_.onCopier;
            const std::size_t sourceTotal = !plan_.openSources.empty() ? plan_.openSources.size()
                                            : !plan_.sources.empty()   ? plan_.sources.size()
                                                                       : plan_.sourceCount;
            // Closes the current source, noting whether it changed: its
            // stamps were taken at its opening, before its first read, and
            // this is after its last.
            const auto closeSource = [&] {
                if (source && (sourceChanged || !source->Unchanged())) changed.push_back(nextSource - 1);
                source.reset();
                sourceChanged = false;
            };
            // Closes the current source and opens the next one, if any.
            const auto openNext = [&] {
                closeSource();
                sourceOffset = 0;
                sourceSize = kToItsEnd;
                if (streamCut || nextSource == sourceTotal) return;
                const std::size_t index = nextSource++;
                if (!plan_.openSources.empty()) {
                    source = std::move(plan_.openSources[index].file);
                    sourceSize = plan_.openSources[index].size;
                } else if (!plan_.sources.empty()) {
                    source.reset(files_.Create(ReadBinary, plan_.sources[index].c_str()));
                } else {
                    CopySource opened = plan_.openSourceAt(index);
                    source = std::move(opened.file);
                    sourceSize = opened.size;
                }
            };
            // An open source that did not end where it was planned to: the
            // stream ends with it, and the caller learns it changed.
            const auto cutStream = [&] {
                sourceChanged = streamCut = true;
                openNext();
            };
            // True when source is read to its end; a planned end is one
            // that a further read finds (a source that grew holds more).
            const auto sourceEnded = [&] {
                if (sourceSize == kToItsEnd) return source->Eof();
                if (sourceOffset < sourceSize) return false;
                unsigned char beyond = 0;
                if (source->Read(&beyond, 1) != 0) sourceChanged = streamCut = true;
                return true;
            };
            // True once every source has been read to its end.
            const auto streamEnded = [&] {
                while (source && sourceEnded()) openNext();
                return !source;
            };
            // Closes the destination being filled, checking the close.
            const auto closeDestination = [&] {
                if (file && plan_.startFlushes) file->StartFlush();
                if (file && plan_.flushAlong != nullptr) plan_.flushAlong->Finished(*file);
                if (file) file->Close();
                file.reset();
            };
            openNext();
            for (std::size_t i = 0; i < plan_.destinations.size() && !progress.cancelRequested; ++i) {
                // The previous destination is closed, and its close checked,
                // before the next is created, so a write error that the file
                // system reports only at close is caught in order.
                closeDestination();
                CopyDestination& destination = plan_.destinations[i];
                if (destination.file) {
                    file = std::move(destination.file);
                } else if (!destination.path.empty()) {
                    file.reset(files_.Create(CreateBinary, destination.path.c_str()));
                }
                const std::uint64_t size = destination.size;
                std::uint64_t inDestination = 0;
                while (!progress.cancelRequested && !streamEnded() && inDestination < size) {
                    const auto chunk = narrow_cast<std::uint32_t>(
                        std::min({std::uint64_t{kChunkSize}, size - inDestination, sourceSize - sourceOffset}));
                    unsigned char* buffer = FreeSlot();
                    if (buffer == nullptr) return;
                    // Bytes nobody looks at are not read when the file layer
                    // can store them itself.
                    const bool shared = !bytesNeeded && file && file->CopyFrom(*source, sourceOffset, chunk);
                    const std::uint32_t count = shared ? chunk : static_cast<std::uint32_t>(source->Read(buffer, chunk));
                    // Nothing read before the end would repeat for ever. A
                    // source cut short before its planned size changed; any
                    // other (a file system serving less than the size it
                    // reports) failed to read.
                    if (count == 0 && sourceSize != kToItsEnd && !source->Unchanged()) {
                        cutStream();
                        continue;
                    }
                    if (count == 0) throw FileError(DescriptorText::ReadFailed, 8);
                    Publish({ItemKind::Chunk, count, !shared, nullptr});
                    if (file && !shared && !file->CopyFrom(*source, sourceOffset, count)) WriteAll(*file, buffer, count);
                    if (file && plan_.flushAlong != nullptr) plan_.flushAlong->Wrote(count);
                    // The buffer stays ours until the next FreeSlot.
                    if (plan_.onCopier) plan_.onCopier(nextSource - 1, i, buffer, count);
                    sourceOffset += count;
                    inDestination += count;
                }
            }
            // The destinations may be full right at a planned end, before
            // the read that finds it there.
            if (source && sourceSize != kToItsEnd && sourceOffset == sourceSize) sourceEnded();
            closeSource();  // the one still open when the destinations were full or the run canceled
            closeDestination();
            std::lock_guard<std::mutex> lock(mutex_);
            changedSources_ = std::move(changed);
        } catch (...) {
            file.reset();
            if (FreeSlot() != nullptr) Publish({ItemKind::Failure, 0, false, std::current_exception()});
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copierDone_ = true;
        }
        changed_.notify_all();
    }

    FileIO_Factory& files_;
    CopyPlan plan_;  // a destination's file belongs to the copier
    const std::size_t slots_;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;  // slot i's buffer is buffers_[i]

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> ring_;
    std::uint64_t produced_ = 0;  // items published by the copier
    std::uint64_t consumed_ = 0;  // items the calling thread is done with
    bool copierDone_ = false;     // every item published, the last destination closed
    std::vector<std::size_t> changedSources_;  // set by the copier before copierDone_
    bool stop_ = false;
    CopyWaits waits_;  // consumer: the calling thread's own; copier: the copier's own

    std::thread copier_;
};
}  // namespace

std::vector<std::size_t> CopyStream(FileIO_Factory& files, CopyPlan plan, const ChunkConsumer& consume) {
    Pipeline pipeline(files, std::move(plan));
    return pipeline.Run(consume);
}
