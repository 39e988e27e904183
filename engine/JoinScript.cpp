// The join script's text and its line breaking.
#include "engine/JoinScript.h"

#include <algorithm>

#include "fileio/TextConversion.h"

namespace {
constexpr std::uint32_t kFullLine = 4000;        // a longer line takes no more pieces
constexpr std::size_t kLongestCountedName = 260;
const std::wstring kCopyCommand = L"copy /b";

// Length in UTF-16 code units, also where wchar_t holds UTF-32, so that a
// script is broken into lines the same way on every platform.
std::size_t Utf16Length(const std::wstring& text) {
    std::size_t length = 0;
    for (const wchar_t c : text) length += (static_cast<std::uint32_t>(c) >> 16) != 0 ? 2 : 1;  // a pair past the BMP
    return length;
}
}  // namespace

JoinScript::JoinScript(const std::wstring& target)
    : text(L"chcp 65001\n" + kCopyCommand),
      target(target),
      targetWritten(false),
      firstPiece(true),
      lineLength(static_cast<std::uint32_t>(kCopyCommand.size())) {}

std::size_t JoinScript::AppendQuoted(const std::wstring& name) {
    std::wstring written;
    written.reserve(name.size());
    for (const wchar_t c : name) {
        written += c;
        if (c == L'%') written += L'%';
    }
    text += L" \"";
    text += written;
    text += L'"';
    return Utf16Length(written);
}

bool JoinScript::AddPiece(const wchar_t* name) {
    if (lineLength > kFullLine) {
        if (!targetWritten) {
            AppendQuoted(target);
            targetWritten = true;
        }
        text += L'\n';
        text += kCopyCommand;
        lineLength = static_cast<std::uint32_t>(kCopyCommand.size() + 3 + AppendQuoted(target));
    }
    if (!firstPiece) {
        text += L" +";
        lineLength += 2;
    }
    firstPiece = false;
    const std::size_t nameLength = AppendQuoted(name);
    lineLength += static_cast<std::uint32_t>(3 + std::min(nameLength, kLongestCountedName));
    return true;
}

std::string JoinScript::ToUtf8() {
    if (!targetWritten) {
        AppendQuoted(target);
        text += L'\n';
        targetWritten = true;
    }
    return WideToUtf8(text);
}

bool JoinScript::IsSafeName(const std::wstring& name) {
    // Between double quotes the interpreter takes everything else literally
    // ("%" is doubled when written; "!" only matters under delayed expansion,
    // which batch files do not have by default). A quote would end the name
    // early and a line end the command.
    return std::none_of(name.begin(), name.end(), [](wchar_t c) {
        const auto code = static_cast<std::uint32_t>(c);
        return code == '"' || code < 0x20;
    });
}
