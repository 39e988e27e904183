// POSIX: fsync of a folder; syncfs of its file system on Linux (sync
// elsewhere, which also waits on Linux since 1.3.20 but reports nothing).
#include "fileio/Flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Errors.h"
#include "fileio/DescriptorIO.h"
#include "fileio/NativePath.h"
#include "fileio/posix/PosixFileIO.h"

namespace {
[[noreturn]] void ThrowWriteFailed() { throw FileError(DescriptorText::WriteFailed, 8); }

// The folder open for reading, as fsync and syncfs want it; throws when it
// can not be opened.
int OpenFolder(const std::wstring& folder) {
    const int descriptor = ::open(ToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor == -1) ThrowWriteFailed();
    return descriptor;
}

// Runs call until it is not interrupted; true when it succeeded.
template <class Call>
bool Succeeds(Call call) {
    int result = -1;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result == 0;
}
}  // namespace

void FlushFolder(const std::wstring& folder) {
    const int descriptor = OpenFolder(folder);
    // A file system that can not flush a folder at all (EINVAL: some FUSE
    // and network ones) keeps its names by its own rules; nothing to wait for.
    const bool flushed = Succeeds([&] { return ::fsync(descriptor); }) || errno == EINVAL;
    ::close(descriptor);
    if (!flushed) ThrowWriteFailed();
}

FileSystemFlush::FileSystemFlush(const std::wstring& folder) : descriptor_(OpenFolder(folder)) {}

FileSystemFlush::~FileSystemFlush() { ::close(descriptor_); }

void FileSystemFlush::Flush() {
#ifdef __linux__
    // Since Linux 5.8 syncfs also reports a write-back that failed on the
    // file system after descriptor_ was opened, even one already over.
    if (!Succeeds([&] { return ::syncfs(descriptor_); })) ThrowWriteFailed();
#else
    ::sync();
#endif
}

#ifdef __linux__
// After each 32 MiB written, a flush of the files finished since (fdatasync
// of each; the disk's cache with them): on the disks seen it keeps the one
// at the end under a tenth of a second, and a slow one (a USB stick) is
// asked for a flush every second or two, not more. Not of the whole file
// system: that also writes out the file being written, and on ext4 the
// run's next writes to it then wait for its block map (a split of 2 GiB in
// 100 MiB pieces spent 0.7 s so, 4.6 s instead of 5.8 s without). Many
// small files finished are flushed with the file system all the same: one
// commit of its journal instead of one each (about 4 ms each on ext4), and
// the file being written then holds little. Once 128 MiB are written with
// nothing finished (a big piece, the joiner's output), the file system is
// flushed at each wake instead, until a file is finished, so that the
// disk's cache holds little of a long file at its end either.
struct BackgroundFlush::Flusher {
    static constexpr std::uint64_t kEvery = 32 * 1048576;
    static constexpr std::uint64_t kAlone = 128 * 1048576;
    static constexpr std::size_t kFewFinished = 4;  // flushed one by one
    // Finished files waiting for a flush; past this many (pieces of a few
    // KiB) the oldest is dropped at once, so a run holds few descriptors.
    static constexpr std::size_t kMostWaiting = 64;

    explicit Flusher(int folder) : descriptor(folder), thread([this] { Run(); }) {}
    // The run's own last flush has stored what it finished by now.
    ~Flusher() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_one();
        thread.join();
        for (const int file : finished) DropWrittenPages(file);
        ::close(descriptor);
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || unflushed >= kEvery; });
            if (stop) return;
            unflushed = 0;
            std::vector<int> stored;  // finished before this flush begins
            stored.swap(finished);
            const bool whole = stored.size() > kFewFinished || (stored.empty() && sinceFinished >= kAlone);
            if (!stored.empty()) sinceFinished = 0;
            lock.unlock();
            // Descriptors of its own: the failures it would report stay
            // with those of FileSystemFlush and of the files' own Close.
            if (whole) ::syncfs(descriptor);
            for (const int file : stored) {
                if (!whole) ::fdatasync(file);
                DropWrittenPages(file);
            }
            lock.lock();
        }
    }

    const int descriptor;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t unflushed = 0;     // written since the last wake
    std::uint64_t sinceFinished = 0;  // written since the last flush of finished files
    std::vector<int> finished;  // duplicate descriptors, oldest first
    bool stop = false;
    std::thread thread;  // last: it starts on the members above
};

BackgroundFlush::BackgroundFlush(const std::wstring& folder) {
    int descriptor = -1;
    try {
        descriptor = OpenFolder(folder);
        flusher_ = std::make_unique<Flusher>(descriptor);
    } catch (...) {  // no folder or no thread to be had: no hint, the run goes on
        if (descriptor != -1) ::close(descriptor);
    }
}

BackgroundFlush::~BackgroundFlush() = default;

void BackgroundFlush::Wrote(std::uint64_t bytes) {
    if (!flusher_) return;
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(flusher_->mutex);
        flusher_->unflushed += bytes;
        flusher_->sinceFinished += bytes;
        due = flusher_->unflushed >= Flusher::kEvery;
    }
    if (due) flusher_->changed.notify_one();
}

void BackgroundFlush::Finished(FileIO_IF& file) {
    if (!flusher_) return;
    auto* posix = dynamic_cast<PosixFileIO*>(&file);
    const int duplicate = posix != nullptr ? posix->DuplicateIfWrittenBehind() : -1;
    if (duplicate == -1) return;
    int oldest = -1;
    {
        std::lock_guard<std::mutex> lock(flusher_->mutex);
        if (flusher_->finished.size() == Flusher::kMostWaiting) {
            oldest = flusher_->finished.front();
            flusher_->finished.erase(flusher_->finished.begin());
        }
        flusher_->finished.push_back(duplicate);
    }
    if (oldest != -1) DropWrittenPages(oldest);
}
#else
struct BackgroundFlush::Flusher {};

BackgroundFlush::BackgroundFlush(const std::wstring&) {}

BackgroundFlush::~BackgroundFlush() = default;

void BackgroundFlush::Wrote(std::uint64_t) {}

void BackgroundFlush::Finished(FileIO_IF&) {}
#endif
