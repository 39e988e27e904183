#include "hash/HashMessage.h"

#include <iostream>

#include "fileio/TextConversion.h"

namespace {
thread_local std::vector<std::string>* t_held = nullptr;  // the innermost hold of this thread
}  // namespace

void WriteHashMessage(const std::string& message) {
    if (t_held != nullptr) {
        t_held->push_back(message);
    } else {
        std::wcout << AnsiToWide(message) << std::endl;
    }
}

HashMessageHold::HashMessageHold(std::vector<std::string>& held) : previous_(t_held) { t_held = &held; }

HashMessageHold::~HashMessageHold() { t_held = previous_; }

void WriteHashMessageNoThrow(const std::string& message) noexcept {
    try {
        WriteHashMessage(message);
    } catch (...) {
        // Nothing is left to tell it to: a destructor goes on releasing.
    }
}
