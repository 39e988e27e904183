// Windows: nothing to do here. Each file is flushed on its own (StartFlush
// is FlushFileBuffers), and folders need no flush (fileio/Flush.h). There
// is no flush of one file system for ordinary users to run in the background.
#include "fileio/Flush.h"

void FlushFolder(const std::wstring&) {}

FileSystemFlush::FileSystemFlush(const std::wstring&) {}

FileSystemFlush::~FileSystemFlush() = default;

void FileSystemFlush::Flush() {}

struct BackgroundFlush::Flusher {};

BackgroundFlush::BackgroundFlush(const std::wstring&) {}

BackgroundFlush::~BackgroundFlush() = default;

void BackgroundFlush::Wrote(std::uint64_t) {}

void BackgroundFlush::Finished(FileIO_IF&) {}
