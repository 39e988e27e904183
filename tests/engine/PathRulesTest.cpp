// Path arithmetic under both rule sets; pure string work, so both are
// checked on every platform.
#include "engine/PathRules.h"

#include <gtest/gtest.h>

namespace {
// The flag picks the rule set at run time, not by the build platform, which lets one test run
// cover both.
const PathRules kWindows(true);
const PathRules kPosix(false);

// One path and what each query must return for it. In each row used here withoutFileName followed
// by fileName gives the path back unchanged, so a new row should keep to that.
struct NameCase {
    const wchar_t* path;
    const wchar_t* fileName;
    const wchar_t* stem;
    const wchar_t* withoutFileName;
    const wchar_t* withMd5;
};

void CheckNames(const PathRules& rules, const NameCase& c) {
    // The trace adds the path to each failure below; without it a failing row of the table could
    // not be told from the others.
    SCOPED_TRACE(testing::Message() << "path: " << testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(rules.FileName(c.path), c.fileName);
    EXPECT_EQ(rules.Stem(c.path), c.stem);
    EXPECT_EQ(rules.RemoveFileName(c.path), c.withoutFileName);
    // The new extension is passed without its dot; ReplaceExtension supplies it.
    EXPECT_EQ(rules.ReplaceExtension(c.path, L"md5"), c.withMd5);
}
}  // namespace

// The extension starts at the last dot of the file name. A leading dot does not start one, so
// ".hidden" is all stem, and neither do the dots of "." and "..": replacing the extension of ".."
// appends ".md5" and gives "...md5". A final dot is an empty extension and is replaced. The drive
// in "C:disk.iso" is not part of the file name.
TEST(PathRules, WindowsNamesFollowBothSeparatorsAndRootNames) {
    const NameCase cases[] = {
        {L"C:\\data\\disk.iso", L"disk.iso", L"disk", L"C:\\data\\", L"C:\\data\\disk.md5"},
        {L"C:/data/disk.iso", L"disk.iso", L"disk", L"C:/data/", L"C:/data/disk.md5"},
        {L"C:\\data/archive.tar.gz", L"archive.tar.gz", L"archive.tar", L"C:\\data/", L"C:\\data/archive.tar.md5"},
        {L"C:disk.iso", L"disk.iso", L"disk", L"C:", L"C:disk.md5"},
        {L"\\\\server\\share\\a.b", L"a.b", L"a", L"\\\\server\\share\\", L"\\\\server\\share\\a.md5"},
        {L"disk.iso", L"disk.iso", L"disk", L"", L"disk.md5"},
        {L"C:\\data\\disk", L"disk", L"disk", L"C:\\data\\", L"C:\\data\\disk.md5"},
        {L"C:\\d\\.hidden", L".hidden", L".hidden", L"C:\\d\\", L"C:\\d\\.hidden.md5"},
        {L"C:\\d\\name.", L"name.", L"name", L"C:\\d\\", L"C:\\d\\name.md5"},
        {L"C:\\d.x\\..", L"..", L"..", L"C:\\d.x\\", L"C:\\d.x\\...md5"},
        {L"C:\\d.x\\.", L".", L".", L"C:\\d.x\\", L"C:\\d.x\\..md5"},
    };
    for (const NameCase& c : cases) CheckNames(kWindows, c);
}

// "C:\data\disk.iso" is a single file name here, without any folder. Dots in a folder's name, as
// in "/x.y/noext", are not taken for an extension.
TEST(PathRules, PosixNamesTreatBackslashAsAnOrdinaryCharacter) {
    const NameCase cases[] = {
        {L"/data/disk.iso", L"disk.iso", L"disk", L"/data/", L"/data/disk.md5"},
        {L"/data/a\\b.iso", L"a\\b.iso", L"a\\b", L"/data/", L"/data/a\\b.md5"},
        {L"C:\\data\\disk.iso", L"C:\\data\\disk.iso", L"C:\\data\\disk", L"", L"C:\\data\\disk.md5"},
        {L"/x.y/archive.tar.gz", L"archive.tar.gz", L"archive.tar", L"/x.y/", L"/x.y/archive.tar.md5"},
        {L"/x.y/noext", L"noext", L"noext", L"/x.y/", L"/x.y/noext.md5"},
        {L"/d/.profile", L".profile", L".profile", L"/d/", L"/d/.profile.md5"},
        {L"disk.iso", L"disk.iso", L"disk", L"", L"disk.md5"},
    };
    for (const NameCase& c : cases) CheckNames(kPosix, c);
}

TEST(PathRules, JoinInsertsTheSeparatorOnlyWhereNeeded) {
    EXPECT_EQ(kWindows.Join(L"C:\\data", L"x"), L"C:\\data\\x");
    EXPECT_EQ(kWindows.Join(L"C:\\data\\", L"x"), L"C:\\data\\x");
    EXPECT_EQ(kWindows.Join(L"C:\\data/", L"x"), L"C:\\data/x");
    // A bare drive gets no separator: "D:x" is relative to the drive's current folder, while
    // "D:\x" would mean its root. The server name in the next line does get one.
    EXPECT_EQ(kWindows.Join(L"D:", L"x"), L"D:x");
    EXPECT_EQ(kWindows.Join(L"\\\\server", L"x"), L"\\\\server\\x");
    // An empty folder adds nothing; a separator in front would turn the relative name into one at
    // the root.
    EXPECT_EQ(kWindows.Join(L"", L"x"), L"x");
    EXPECT_EQ(kPosix.Join(L"/data", L"x"), L"/data/x");
    EXPECT_EQ(kPosix.Join(L"/data/", L"x"), L"/data/x");
    // The trailing backslash belongs to the name under these rules, so a slash is still needed.
    EXPECT_EQ(kPosix.Join(L"data\\", L"x"), L"data\\/x");
    EXPECT_EQ(kPosix.Join(L"D:", L"x"), L"D:/x");
    EXPECT_EQ(kPosix.Join(L"", L"x"), L"x");
}

TEST(PathRules, RemoveExtensionTakesOneExtensionAtATime) {
    EXPECT_EQ(kWindows.RemoveExtension(L"C:\\d\\a.tar.gz"), L"C:\\d\\a.tar");
    EXPECT_EQ(kWindows.RemoveExtension(kWindows.RemoveExtension(L"C:\\d\\a.tar.gz")), L"C:\\d\\a");
    // The only dot is in the folder's name, so nothing is removed; cutting at the last dot of the
    // whole path would leave "C:\d".
    EXPECT_EQ(kWindows.RemoveExtension(L"C:\\d.e\\data"), L"C:\\d.e\\data");
    EXPECT_EQ(kWindows.RemoveExtension(L""), L"");
    EXPECT_EQ(kPosix.RemoveExtension(L"/d.e/x\\y"), L"/d.e/x\\y");
}

// Windows drops dots and blanks at the end of a name, so "D:\backup." would end up as "D:\backup".
// Each part of the path counts, also one followed by a separator or by another name. "." and ".."
// are exempt because they have a meaning of their own, but "..." is not; a dot or blank at the
// start or in the middle does no harm.
TEST(PathRules, WindowsTrimsADotOrBlankAtTheEndOfANameButPosixKeepsIt) {
    const struct {
        const wchar_t* path;
        bool trimmed;
    } cases[] = {
        {L"D:\\backup.", true},      {L"D:\\backup ", true},     {L"D:\\backup. ", true},
        {L"D:\\backup.\\", true},    {L"D:/backup /", true},     {L"D:\\backup.\\sub", true},
        {L"backup.", true},          {L"\\\\server\\share.", true}, {L"D:\\...", true},
        {L"D:\\backup", false},      {L"D:\\backup\\", false},   {L"D:\\back.up", false},
        {L"D:\\ backup", false},     {L"D:\\a\\.\\b", false},    {L"D:\\a\\..\\b", false},
        {L"..\\out", false},         {L".", false},              {L"D:", false},
        {L"", false},                {L"D:\\.hidden", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "path: " << testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(kWindows.HasNameThatWindowsTrims(c.path), c.trimmed);
        EXPECT_FALSE(kPosix.HasNameThatWindowsTrims(c.path));
    }
}
