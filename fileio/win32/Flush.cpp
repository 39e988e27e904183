// Windows: nothing to do here. Each file is flushed on its own (StartFlush
// is FlushFileBuffers), and folders need no flush (fileio/Flush.h).
#include "fileio/Flush.h"

void FlushFolder(const std::wstring&) {}

FileSystemFlush::FileSystemFlush(const std::wstring&) {}

FileSystemFlush::~FileSystemFlush() = default;

void FileSystemFlush::Flush() {}
