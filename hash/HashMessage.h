#pragma once
// How the hash layer reports a failure: its operations never throw a
// HashError to their caller, they write its message as one line on
// std::wcout and return false.
#include <string>
#include <vector>

#include "base/Errors.h"

// Writes message (ANSI text) and an end of line on std::wcout, flushed, or
// keeps it in the hold of this thread (below). Throws std::system_error
// when the message cannot be converted.
void WriteHashMessage(const std::string& message);

// While one lives, the message lines of the hash layer on the thread that
// made it are appended to held instead of written: for hashing on a helper
// thread that must not touch std::wcout, whose owner writes them later
// (WriteHashMessage on its own thread). Holds nest; the innermost wins.
class HashMessageHold {
public:
    explicit HashMessageHold(std::vector<std::string>& held);
    ~HashMessageHold();
    HashMessageHold(const HashMessageHold&) = delete;
    HashMessageHold& operator=(const HashMessageHold&) = delete;

private:
    std::vector<std::string>* previous_;
};

// The same for destructors: a failure to write is dropped. Never throws.
void WriteHashMessageNoThrow(const std::string& message) noexcept;

// Runs step, which throws HashError on failure. Returns true when it
// finished; otherwise writes the error's message line and returns false.
template <class Step>
bool RunReportingFailure(Step&& step) {
    try {
        step();
        return true;
    } catch (const HashError& e) {
        WriteHashMessage(e.what());
        return false;
    }
}
