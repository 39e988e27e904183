#pragma once
// Cuts text that arrives in parts of any size into lines, holding one line
// at a time: the join script and the sums file are read this way, so that
// a plan of any size is read in little memory.
#include <cstddef>
#include <cstring>
#include <string>

class LineSplitter {
public:
    // Lines longer than longest bytes (without their LF) are refused.
    explicit LineSplitter(std::size_t longest) : longest_(longest) {}

    // Calls take(line) with each line that the count bytes of data complete,
    // without its LF, until take returns false. Returns false when take did
    // or a line grew longer than longest.
    template <typename Take>
    bool Add(const char* data, std::size_t count, Take take) {
        for (std::size_t at = 0; at < count;) {
            const char* end = static_cast<const char*>(std::memchr(data + at, '\n', count - at));
            const std::size_t stop = end == nullptr ? count : static_cast<std::size_t>(end - data);
            pending_.append(data + at, stop - at);
            if (pending_.size() > longest_) return false;
            if (end == nullptr) return true;
            const bool more = take(pending_);
            pending_.clear();
            if (!more) return false;
            at = stop + 1;
        }
        return true;
    }

    // After the last part: calls take with a last line that lacks its LF, if
    // any, and returns what it returns (true without one).
    template <typename Take>
    bool Finish(Take take) {
        if (pending_.empty()) return true;
        const bool more = take(pending_);
        pending_.clear();
        return more;
    }

private:
    std::size_t longest_;
    std::string pending_;
};
