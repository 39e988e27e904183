// The resources compiled into Sundrix.exe, read from the file as data: the
// dialog templates control by control, both string tables whole, the icon
// sizes, the version information and the manifest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/WindowsSupport.h"
#include "gui/resources/ResourceIds.h"
#include "tests/gui/SundrixDriver.h"

namespace {
// Opens Sundrix.exe as a data file, fetches raw resource blocks by type, name and language, and
// compares what they decode to with literal expectations. The fixture loads the module before each
// test and frees it afterwards; Resource copies the bytes out, and String, ParseTemplate and the
// icon, version and manifest tests decode those copies. TemplateReader walks a dialog template
// with a single moving offset, so reads must follow the stored order of the fields exactly. An
// absent resource arrives as an empty block, which makes ParseTemplate throw and so fails the
// test.
constexpr WORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

// Sundrix.exe beside the test program, loaded as data only.
class SundrixResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded with these flags, the file is only mapped: none of its code runs and its imports
        // are not resolved, so the handle serves for resource lookups and nothing else.
        module_ = LoadLibraryExW(SundrixPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot load Sundrix.exe as data";
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after the assertion in SetUp has failed, so the handle
        // can still be null here.
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // The bytes of a resource in exactly that language; empty when absent.
    std::vector<unsigned char> Resource(LPCWSTR type, LPCWSTR name, WORD language) const {
        HRSRC found = FindResourceExW(module_, type, name, language);
        if (found == nullptr) return {};
        // The pointer leads into the mapped module and is valid only until FreeLibrary; the copy
        // returned below does not depend on the mapping. LockResource needs no matching unlock.
        const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
        return std::vector<unsigned char>(data, data + SizeofResource(module_, found));
    }

    // String id of the string table in exactly that language ("" if absent).
    std::wstring String(UINT id, WORD language) const {
        // String tables are stored in blocks of 16, numbered from 1. Id 100, for example, is in
        // block 100 / 16 + 1 = 7, at index 100 % 16 = 4.
        const std::vector<unsigned char> block = Resource(RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
        const auto* at = reinterpret_cast<const wchar_t*>(block.data());
        // Each of the 16 entries is a length word followed by that many characters without a
        // terminator, so the only way to an entry is over those before it. An unused entry has
        // length 0, which makes a missing string in a present block read as empty too.
        for (UINT index = 0; !block.empty() && index < 16; ++index) {
            const std::size_t length = *at++;
            if (index == id % 16) return std::wstring(at, length);
            at += length;
        }
        return L"";
    }

    // Null until SetUp has loaded the file; Resource needs it set.
    HMODULE module_ = nullptr;
};

// One control of a dialog template, as DLGITEMTEMPLATEEX stores it.
struct TemplateItem {
    int id;
    std::wstring windowClass, text;
    short x, y, width, height;
    DWORD style;
    bool operator==(const TemplateItem& o) const {
        // Class names are case-insensitive; the resource compiler writes
        // those it is given as text in capitals.
        return id == o.id && _wcsicmp(windowClass.c_str(), o.windowClass.c_str()) == 0 && text == o.text && x == o.x && y == o.y &&
               width == o.width && height == o.height && style == o.style;
    }
};

// GoogleTest finds this function by its name and argument type and uses it when a comparison
// fails, so a mismatch shows readable fields. The stream is switched back to decimal at the end
// because the caller goes on writing to it.
void PrintTo(const TemplateItem& item, std::ostream* out) {
    *out << "{id " << item.id << ", " << ::testing::PrintToString(item.windowClass) << ", "
         << ::testing::PrintToString(item.text) << ", at " << item.x << "," << item.y << ", size " << item.width << "x"
         << item.height << ", style 0x" << std::hex << item.style << std::dec << "}";
}

// The fields of a DLGTEMPLATEEX that matter here.
struct DialogTemplate {
    DWORD style = 0, extendedStyle = 0;
    short width = 0, height = 0;
    std::wstring caption, font;
    // These two stay 0, and the font name empty, when the template sets no font.
    WORD pointSize = 0, weight = 0;
    std::vector<TemplateItem> items;
};

class TemplateReader {
public:
    explicit TemplateReader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    template <class T>
    T Read() {
        T value{};
        // The check comes before the copy, so a truncated or empty block ends in an exception
        // rather than a read past the vector.
        if (at_ + sizeof(T) > bytes_.size()) throw std::runtime_error("template ends early");
        // Copied bytewise because a field need not lie at an address aligned for its type.
        std::memcpy(&value, &bytes_[at_], sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::wstring ReadString() {
        std::wstring text;
        // The terminator is consumed but not stored, which leaves the offset on the field after
        // the string.
        for (wchar_t c = Read<wchar_t>(); c != L'\0'; c = Read<wchar_t>()) text += c;
        return text;
    }
    // A string, or an ordinal written as "#<n>" (the predefined classes by name).
    std::wstring ReadNameOrOrdinal() {
        // The first word decides the form: 0 is an empty field of just that word, 0xFFFF announces
        // an ordinal in the next word, and anything else is already the first character of a
        // string.
        const WORD first = Read<WORD>();
        if (first == 0) return L"";
        if (first != 0xFFFF) {
            // Steps back over the character just read; otherwise "Edit" would come out as "dit".
            at_ -= sizeof(WORD);
            return ReadString();
        }
        const WORD ordinal = Read<WORD>();
        switch (ordinal) {
        case 0x80: return L"Button";
        case 0x81: return L"Edit";
        case 0x82: return L"Static";
        default: return L"#" + std::to_wstring(ordinal);
        }
    }
    // Rounds the offset up to a multiple of four: 5 becomes 8, and 8 stays 8. Offsets count from
    // the start of the template, which is where its alignment is reckoned from.
    void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }

private:
    // A reference, not a copy, so the vector must outlive the reader. In ParseTemplate it does:
    // even a temporary passed as the argument lives until the call has returned.
    const std::vector<unsigned char>& bytes_;
    std::size_t at_ = 0;
};

// Reads the header, the optional font and then the items in one forward pass. Values that no test
// looks at are read all the same, because each read is what moves the offset to the next field.
DialogTemplate ParseTemplate(const std::vector<unsigned char>& bytes) {
    TemplateReader reader(bytes);
    DialogTemplate dialog;
    // Version 1 and the 0xFFFF mark tell the extended template from the older form, whose fields
    // are laid out differently. The || guarantees that the version is read before the mark.
    if (reader.Read<WORD>() != 1 || reader.Read<WORD>() != 0xFFFF) throw std::runtime_error("not a DLGTEMPLATEEX");
    reader.Read<DWORD>();  // help id
    dialog.extendedStyle = reader.Read<DWORD>();
    dialog.style = reader.Read<DWORD>();
    const WORD count = reader.Read<WORD>();
    // The dialog's x and y, which DialogTemplate does not keep.
    reader.Read<short>();
    reader.Read<short>();
    dialog.width = reader.Read<short>();
    dialog.height = reader.Read<short>();
    reader.ReadNameOrOrdinal();  // menu
    reader.ReadNameOrOrdinal();  // class
    dialog.caption = reader.ReadString();
    // The font fields are in the block only if the style announces a font. Reading them without
    // one would take the first item's bytes for a font and shift everything after it.
    if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
        dialog.pointSize = reader.Read<WORD>();
        dialog.weight = reader.Read<WORD>();
        reader.Read<BYTE>();  // italic
        reader.Read<BYTE>();  // character set
        dialog.font = reader.ReadString();
    }
    for (WORD i = 0; i < count; ++i) {
        // Every item starts on a four-byte boundary, while the strings and extra data before it
        // can end between two. Aligning before an item rather than after it means that no padding
        // is expected behind the last one.
        reader.AlignToDword();
        TemplateItem item{};
        reader.Read<DWORD>();  // help id
        reader.Read<DWORD>();  // extended style
        item.style = reader.Read<DWORD>();
        item.x = reader.Read<short>();
        item.y = reader.Read<short>();
        item.width = reader.Read<short>();
        item.height = reader.Read<short>();
        // The extended template stores the id in 32 bits, where the older form has 16.
        item.id = static_cast<int>(reader.Read<DWORD>());
        item.windowClass = reader.ReadNameOrOrdinal();
        item.text = reader.ReadNameOrOrdinal();
        // The count of creation data bytes that follow the item. They are skipped so that the next
        // item is found.
        const WORD extra = reader.Read<WORD>();
        for (WORD skip = 0; skip < extra; ++skip) reader.Read<BYTE>();
        dialog.items.push_back(item);
    }
    return dialog;
}

// The styles common to the visible controls. In the main dialog's table the button that browses
// for the output folder has WS_CHILD alone, as it starts hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
}  // namespace

TEST_F(SundrixResources, MainDialogTemplateIsJapaneseWithEveryControlInTabOrder) {
    EXPECT_TRUE(Resource(RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), kEnglish).empty()) << "Japanese only";
    const DialogTemplate dialog = ParseTemplate(Resource(RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), kJapanese));
    // Styles are compared for equality, so an additional bit fails the test just as a missing one
    // does.
    EXPECT_EQ(dialog.style, static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | WS_VISIBLE | WS_CAPTION | WS_SYSMENU));
    EXPECT_EQ(dialog.extendedStyle, static_cast<DWORD>(WS_EX_APPWINDOW | WS_EX_ACCEPTFILES));
    EXPECT_EQ(dialog.width, 319);
    EXPECT_EQ(dialog.height, 122);
    EXPECT_EQ(dialog.caption, L"Sundrix");
    EXPECT_EQ(dialog.font, L"MS Shell Dlg");
    EXPECT_EQ(dialog.pointSize, 9);
    const std::vector<TemplateItem> expected = {
        {IDC_INPUT_FILE, L"Edit", L"", 63, 7, 225, 14, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
        {IDC_BROWSE_INPUT, L"Button", L"...", 292, 7, 20, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
        {IDC_CHANGE_OUTPUT_FOLDER, L"Button", L"出力先を変更する", 63, 28, 111, 14, kChild | WS_TABSTOP | BS_AUTOCHECKBOX},
        {IDC_OUTPUT_FOLDER, L"Edit", L"", 63, 43, 225, 14, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
        {IDC_BROWSE_OUTPUT, L"Button", L"...", 292, 43, 20, 14, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON},
        {IDC_DIVIDE_SIZE, L"Edit", L"", 63, 63, 47, 14, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER},
        // Beside the size and next after it in the tab order.
        {IDC_RECOVERY_COUNT_LABEL, L"Static", L"リカバリファイル数", 135, 65, 100, 14, kChild | WS_GROUP | SS_LEFT},
        {IDC_RECOVERY_COUNT, L"Edit", L"", 241, 63, 47, 14, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER},
        {IDC_MAKE_CHECKSUM_FILE, L"Button", L"MD5ファイル生成", 63, 81, 111, 14, kChild | WS_TABSTOP | BS_AUTOCHECKBOX},
        {IDC_START, L"Button", L"分割開始", 135, 101, 66, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {IDCANCEL, L"Button", L"終了", 249, 101, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
        {IDC_DIVIDE_SIZE_LABEL, L"Static", L"分割サイズ[MB]", 7, 65, 53, 14, kChild | WS_GROUP | SS_LEFT},
        {IDC_INPUT_FILE_LABEL, L"Static", L"分割対象ファイル", 7, 7, 53, 14, kChild | WS_GROUP | SS_LEFT},
        {IDC_OUTPUT_FOLDER_LABEL, L"Static", L"出力フォルダ", 7, 43, 53, 14, kChild | WS_GROUP | SS_LEFT},
    };
    // Comparing the vectors checks number and order as well as contents, and the order of the
    // items in a template is the dialog's tab order.
    EXPECT_EQ(dialog.items, expected);
}

TEST_F(SundrixResources, ProgressDialogTemplateIsJapaneseWithItsTwoControls) {
    EXPECT_TRUE(Resource(RT_DIALOG, MAKEINTRESOURCEW(IDD_PROGRESS_DIALOG), kEnglish).empty()) << "Japanese only";
    const DialogTemplate dialog = ParseTemplate(Resource(RT_DIALOG, MAKEINTRESOURCEW(IDD_PROGRESS_DIALOG), kJapanese));
    // DS_SETFONT and DS_FIXEDSYS together make up DS_SHELLFONT, which lets "MS Shell Dlg" be
    // mapped to the system's dialog font.
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFOREGROUND |
                                               DS_SETFONT | DS_FIXEDSYS));
    EXPECT_EQ(dialog.width, 257);
    EXPECT_EQ(dialog.height, 39);
    EXPECT_EQ(dialog.caption, L"Dividing...");
    EXPECT_EQ(dialog.font, L"MS Shell Dlg");
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.weight, 400);
    const std::vector<TemplateItem> expected = {
        {IDCANCEL, L"Button", L"キャンセル", 105, 18, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
        {IDC_PROGRESS, L"msctls_progress32", L"", 7, 7, 242, 7, kChild | WS_BORDER},
    };
    EXPECT_EQ(dialog.items, expected);
}

TEST_F(SundrixResources, StringTablesHoldEveryTextInEnglishAndJapanese) {
    const struct {
        UINT id;
        std::wstring english, japanese;
    } strings[] = {
        {IDS_INPUT_IS_DIRECTORY, L"Input filename, NOT folder name.", L"フォルダではなくファイルを指定してください"},
        {IDS_INPUT_NOT_FOUND, L"File not found.", L"ファイルが見つかりません"},
        {IDS_INPUT_EMPTY, L"Input filenema to divide.", L"分割するファイルを指定してください"},
        {IDS_INVALID_DIVIDE_SIZE, L"Input divide size more than or equal 1.", L"分割するサイズは1以上にしてください"},
        {IDS_NO_NEED_TO_DIVIDE, L"File size is smaller than divide size.", L"指定サイズより小さいファイルです"},
        {IDS_OUTPUT_EXISTS, L"Output files exist.", L"出力ファイルが存在します"},
        {IDS_CANCELED, L"Canceled.", L"分割処理がキャンセルされました"},
        {IDS_FINISHED, L"Finished.", L"分割が完了しました"},
        {IDS_GENERAL_ERROR, L"Error.", L"申し訳ありません\nエラーが発生しました"},
        {IDS_CONFIRM_CANCEL, L"Cancel dividing?\nIf cancel, click \"Yes\"\nIf continue dividing, click \"No\".",
         L"分割を止めますか?\n分割を止める場合は「はい」\n分割を続ける場合は「いいえ」を選択してください"},
        {IDS_CANNOT_CREATE_FILE, L"Can not create file.", L"ファイル作成に失敗しました"},
        {IDS_DISK_FULL, L"Disk full.", L"ディスクがいっぱいです"},
        {IDS_FILESYSTEM_ERROR, L"Improper output folder name.", L"出力先フォルダ名が正しくありません"},
        {IDS_INPUT_FILE_LABEL, L"File to Divide.", L"分割対象ファイル"},
        {IDS_OUTPUT_FOLDER_LABEL, L"Output Folder.", L"出力先フォルダ"},
        {IDS_CHANGE_OUTPUT_FOLDER_LABEL, L"Change Output Folder.", L"出力先を変更する"},
        {IDS_DIVIDE_SIZE_LABEL, L"Divide Size[MB]", L"分割サイズ[MB]"},
        {IDS_MAKE_CHECKSUM_FILE_LABEL, L"Generate MD5 file.", L"MD5ファイル生成"},
        {IDS_START_LABEL, L"Start Dividing", L"分割開始"},
        {IDS_EXIT_LABEL, L"EXIT", L"終了"},
        {IDS_RECOVERY_COUNT_LABEL, L"Recovery Files", L"リカバリファイル数"},
        // "%1": the most a run takes, and the pieces' number.
        {IDS_INVALID_RECOVERY_COUNT, L"Input the number of recovery files from 0 to the number of pieces (%1 at most).",
         L"リカバリファイル数は0から分割数(最大%1)までの整数にしてください"},
        {IDS_TOO_MANY_RECOVERY_FILES, L"Input the number of recovery files from 0 to %1 (the number of pieces).",
         L"リカバリファイル数は0から分割数の%1までにしてください"},
    };
    for (const auto& s : strings) {
        // An absent string reads as empty, and no expected text is empty, so a missing translation
        // fails here as well. The id in the message tells which row it was.
        EXPECT_EQ(String(s.id, kEnglish), s.english) << "string " << s.id;
        EXPECT_EQ(String(s.id, kJapanese), s.japanese) << "string " << s.id;
    }
}

TEST_F(SundrixResources, IconHasItsFiveSizes) {
    const std::vector<unsigned char> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_SUNDRIX), LANG_NEUTRAL);
    // Stops the test before the header bytes at index 4 and 5 are read from a block too short to
    // have them.
    ASSERT_GE(group.size(), 6u);
    // GRPICONDIR: reserved, type, count; then 14-byte entries whose first
    // byte is the width (0 for 256).
    const WORD count = static_cast<WORD>(group[4] | group[5] << 8);
    std::vector<int> widths;
    // The count comes from the file, so the loop also ends where the block does. Five entries need
    // 6 + 14 * 5 = 76 bytes; a shorter block yields fewer widths and fails the comparison.
    for (std::size_t i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
        const int width = group[6 + 14 * i];
        widths.push_back(width == 0 ? 256 : width);
    }
    EXPECT_EQ(widths, (std::vector<int>{256, 64, 48, 32, 16}));
}

TEST_F(SundrixResources, VersionInformationNamesTheToolAndItsVersion) {
    const std::vector<unsigned char> version = Resource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), kJapanese);
    ASSERT_FALSE(version.empty()) << "no Japanese version information";
    std::vector<unsigned char> copy = version;  // VerQueryValueW wants writable data
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    // The root block holds the fixed part. VerQueryValueW returns a pointer into the copy, so the
    // copy has to stay alive and unchanged while the values are read.
    ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    EXPECT_EQ(fixed->dwFileVersionMS, 0u);
    EXPECT_EQ(fixed->dwFileVersionLS, 98u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0u);
    EXPECT_EQ(fixed->dwProductVersionLS, 98u);
    for (const auto& [key, value] : {std::pair<std::wstring, std::wstring>{L"FileDescription", L"File dividing tool."},
                                     {L"FileVersion", L"0.0.0.98"},
                                     {L"ProductVersion", L"0.0.0.98"}}) {
        wchar_t* text = nullptr;
        // The key of the string block is language and code page in hexadecimal: 0411 is kJapanese,
        // and 04b0 is 1200, Unicode. Strings filed under another pair would not be found.
        ASSERT_TRUE(VerQueryValueW(copy.data(), (L"\\StringFileInfo\\041104b0\\" + key).c_str(),
                                   reinterpret_cast<void**>(&text), &size))
            << key;
        EXPECT_EQ(std::wstring(text), value) << key;
    }
}

TEST_F(SundrixResources, ManifestAsksForCommonControls6AsInvokerAndDpiAwareness) {
    // Id 1 is the one under which Windows looks for the manifest of a program.
    const std::vector<unsigned char> bytes = Resource(RT_MANIFEST, MAKEINTRESOURCEW(1), LANG_NEUTRAL);
    const std::string manifest(bytes.begin(), bytes.end());
    // The parts are searched as plain text, so spacing and attribute order count: the version must
    // directly follow the name. The last two begin at the closing bracket, which leaves the
    // opening tag free to carry a namespace.
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\"",
                             ">true</dpiAware>", ">true</longPathAware>"}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}
