/*
 * Swaps std::wcout's buffer and locale for the lifetime of one object, gathering text in memory
 * and passing it on in batches.
 */
#include "cli/ConsoleOutput.h"

#include <iostream>

// Collects characters and hands them to WriteStandardOutput on every flush
// (each console line is flushed) or when the collection grows large.
class ConsoleOutput::Buffer : public std::wstreambuf {
protected:
    // No put area is ever set, so single characters arrive here one by one; eof carries no
    // character and just reports success.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_ += traits_type::to_char_type(c);
        if (pending_.size() >= kFlushSize) sync();
        return c;
    }
    std::streamsize xsputn(const char_type* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        if (pending_.size() >= kFlushSize) sync();
        return count;
    }
    // Always reports success, so a flush cannot turn std::wcout bad.
    int sync() override {
        if (!pending_.empty()) WriteStandardOutput(pending_);
        pending_.clear();
        return 0;
    }

private:
    static constexpr std::size_t kFlushSize = 4096;
    std::wstring pending_;
};

ConsoleOutput::ConsoleOutput()
    : buffer_(std::make_unique<Buffer>()),
      previousBuffer_(std::wcout.rdbuf(buffer_.get())),
      previousLocale_(std::wcout.imbue(PrepareUserLocale())) {
    std::wcout.clear();
}

// Flushes while our buffer is still installed; the locale goes back before the buffer because
// imbue also reaches the current buffer, which keeps the previous one untouched.
ConsoleOutput::~ConsoleOutput() {
    std::wcout.flush();
    std::wcout.imbue(previousLocale_);
    std::wcout.rdbuf(previousBuffer_);
}
