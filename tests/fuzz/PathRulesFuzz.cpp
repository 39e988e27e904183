// The path rules, both sets, on any text as a path: each function against
// its contract, and the names planning builds from an input path (output
// folder, pieces) keep the input's name.
#include <string>

#include "engine/PathRules.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {
void CheckRules(const PathRules& rules, const std::wstring& path) {
    const std::size_t root = rules.RootNameLength(path);
    const std::wstring name = rules.FileName(path);
    const std::wstring folder = rules.RemoveFileName(path);

    // The path splits into folder and name, with nothing lost or repeated.
    FUZZ_CHECK(root <= path.size());
    FUZZ_CHECK(folder + name == path);
    FUZZ_CHECK(folder.size() >= root);
    for (wchar_t c : name) FUZZ_CHECK(!rules.IsSeparator(c));
    FUZZ_CHECK(folder.size() == root || rules.IsSeparator(folder.back()));

    // The extension starts at the name's last dot, unless that is its first
    // character or the name is "..".
    const std::size_t lastDot = name.rfind(L'.');
    const bool none = lastDot == std::wstring::npos || lastDot == 0 || name == L"..";
    const std::size_t extension = rules.ExtensionPos(path);
    FUZZ_CHECK(none ? extension == std::wstring::npos : extension == folder.size() + lastDot);
    const std::wstring suffix = none ? std::wstring() : path.substr(extension);
    FUZZ_CHECK(rules.Stem(path) + suffix == name);
    FUZZ_CHECK(rules.RemoveExtension(path) + suffix == path);
    FUZZ_CHECK(rules.ReplaceExtension(path, L"md5") == rules.RemoveExtension(path) + L".md5");

    // Planning: the output folder is the input's folder plus its stem; the
    // pieces, join script and checksum file inside it are named after it.
    if (name.empty()) return;
    const std::wstring outputFolder = rules.Join(folder, rules.Stem(path));
    const std::wstring base = rules.Join(outputFolder, name);
    FUZZ_CHECK(base.compare(0, outputFolder.size(), outputFolder) == 0);
    FUZZ_CHECK(rules.FileName(base) == name);
    FUZZ_CHECK(rules.FileName(base + L"_12") == name + L"_12");
    FUZZ_CHECK(rules.RemoveFileName(base).compare(0, outputFolder.size(), outputFolder) == 0);
    FUZZ_CHECK(rules.FileName(rules.ReplaceExtension(base, L"bat")) == rules.Stem(path) + L".bat");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = WideText(data, size);
    CheckRules(PathRules(false), path);
    CheckRules(PathRules(true), path);
    return 0;
}
