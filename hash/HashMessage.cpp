#include "hash/HashMessage.h"

#include <iostream>

#include "fileio/TextConversion.h"

void WriteHashMessage(const std::string& message) { std::wcout << AnsiToWide(message) << std::endl; }

void WriteHashMessageNoThrow(const std::string& message) noexcept {
    try {
        WriteHashMessage(message);
    } catch (...) {
        // Nothing is left to tell it to: a destructor goes on releasing.
    }
}
