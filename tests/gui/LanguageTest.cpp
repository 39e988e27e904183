// Sundrix.exe's texts follow the display language that Wine takes from LANG:
// Japanese for ja_JP, English for every other language. This program runs
// once per language (see CMakeLists.txt); these tests read LANG to know
// which texts to expect, and leave screenshots of what they saw.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gui/resources/ResourceIds.h"
#include "tests/gui/SundrixDriver.h"
#include "tests/support/TempFolder.h"

namespace {
// Starts the real program, reads its labels and message boxes and compares them with one of two
// tables of expected texts, which Expected picks from DisplayLanguage. A few texts are compared
// with fixed strings instead, since they stay the same in both languages. Within a test the steps
// build on each other: a message box has to be read before the next click, and a repeated Start
// relies on the files of the run before it.
constexpr std::uint64_t kMiB = 1048576;

struct UiTexts {
    // Pairs of control ID and the text that the control must show; the label test walks the list,
    // so a new label needs an entry in both tables.
    std::vector<std::pair<int, std::wstring>> labels;
    // The tables below fill these by position, and all of them are strings: a changed order here
    // would still compile and compare the wrong texts.
    std::wstring finished, outputExists, confirmCancel, canceled, recoveryOutOfRange, recoveryBeyondPieces;
};

// The 2 in the last text is fixed and belongs to the two-piece input of the messages test; another
// input size or divide size there needs another number here and in the Japanese table.
const UiTexts kEnglish{{{IDC_INPUT_FILE_LABEL, L"File to Divide."},
                        {IDC_OUTPUT_FOLDER_LABEL, L"Output Folder."},
                        {IDC_CHANGE_OUTPUT_FOLDER, L"Change Output Folder."},
                        {IDC_DIVIDE_SIZE_LABEL, L"Divide Size[MB]"},
                        {IDC_MAKE_CHECKSUM_FILE, L"Generate MD5 file."},
                        {IDC_START, L"Start Dividing"},
                        {IDCANCEL, L"EXIT"},
                        {IDC_RECOVERY_COUNT_LABEL, L"Recovery Files"}},
                       L"Finished.",
                       L"Output files exist.",
                       L"Cancel dividing?\nIf cancel, click \"Yes\"\nIf continue dividing, click \"No\".",
                       L"Canceled.",
                       L"Input the number of recovery files from 0 to the number of pieces (32768 at most).",
                       L"Input the number of recovery files from 0 to 2 (the number of pieces)."};

const UiTexts kJapanese{{{IDC_INPUT_FILE_LABEL, L"分割対象ファイル"},
                         {IDC_OUTPUT_FOLDER_LABEL, L"出力先フォルダ"},
                         {IDC_CHANGE_OUTPUT_FOLDER, L"出力先を変更する"},
                         {IDC_DIVIDE_SIZE_LABEL, L"分割サイズ[MB]"},
                         {IDC_MAKE_CHECKSUM_FILE, L"MD5ファイル生成"},
                         {IDC_START, L"分割開始"},
                         {IDCANCEL, L"終了"},
                         {IDC_RECOVERY_COUNT_LABEL, L"リカバリファイル数"}},
                        L"分割が完了しました",
                        L"出力ファイルが存在します",
                        L"分割を止めますか?\n分割を止める場合は「はい」\n分割を続ける場合は「いいえ」を選択してください",
                        L"分割処理がキャンセルされました",
                        L"リカバリファイル数は0から分割数(最大32768)までの整数にしてください",
                        L"リカバリファイル数は0から分割数の2までにしてください"};

// Anything other than "ja" falls back to English, so a further language needs no table until the
// program has texts for it.
const UiTexts& Expected() { return DisplayLanguage() == L"ja" ? kJapanese : kEnglish; }
}  // namespace

TEST(Language, LabelsFollowTheDisplayLanguage) {
    SCOPED_TRACE(L"LANG language " + DisplayLanguage());
    SundrixProcess sundrix;
    for (const auto& [controlId, text] : Expected().labels) {
        EXPECT_EQ(sundrix.Text(controlId), text) << "control " << controlId;
    }
    // Never translated.
    EXPECT_EQ(sundrix.Text(IDC_BROWSE_INPUT), L"...");
    EXPECT_EQ(sundrix.Text(IDC_BROWSE_OUTPUT), L"...");
    // Starts empty, so a failed read of the title leaves "" and fails the comparison instead of
    // comparing random memory.
    wchar_t caption[64] = L"";
    GetWindowTextW(sundrix.MainDialog(), caption, 64);
    EXPECT_STREQ(caption, L"Sundrix");
    sundrix.SaveScreenshot(L"main-dialog-" + DisplayLanguage());
}

TEST(Language, MessagesFollowTheDisplayLanguage) {
    SCOPED_TRACE(L"LANG language " + DisplayLanguage());
    TempFolder folder;
    // One byte more than 1 MiB, so the divide size of 1 gives two pieces, the smallest job that is
    // not refused as needing no division.
    SundrixProcess sundrix(L"\"" + folder.MakeFile(L"disk.iso", 1048577) + L"\"");
    sundrix.SetText(IDC_DIVIDE_SIZE, L"1");
    sundrix.Click(IDC_START);
    EXPECT_EQ(sundrix.ReadMessageBox(L"result-message-" + DisplayLanguage()).text, Expected().finished);
    // The same fields again: the pieces of the first run are now in the way.
    sundrix.Click(IDC_START);
    EXPECT_EQ(sundrix.ReadMessageBox().text, Expected().outputExists);

    // The integer prompt is the framework's own, in Japanese only.
    sundrix.ClickInto(IDC_DIVIDE_SIZE);
    sundrix.SetText(IDC_DIVIDE_SIZE, L"");
    sundrix.Click(IDC_START);
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"整数を入力してください。");

    // The recovery files field's messages are the program's own, in the
    // display language: a blank field, and more files than pieces.
    sundrix.SetText(IDC_DIVIDE_SIZE, L"1");
    // The divide size was put back to a valid number first; left blank, it would bring up the
    // integer prompt instead of the message wanted here.
    sundrix.SetText(IDC_RECOVERY_COUNT, L"");
    sundrix.Click(IDC_START);
    EXPECT_EQ(sundrix.ReadMessageBox(L"recovery-files-message-" + DisplayLanguage()).text, Expected().recoveryOutOfRange);
    // 2 MiB at 1 MB are two pieces, so the 3 recovery files entered below are one too many. The
    // count is within the field's own range of 0 to 32768, so this refusal comes from the number
    // of pieces and uses the other message.
    const std::wstring twoPieces = folder.MakeFile(L"two.iso", 2 * kMiB);
    sundrix.Type(IDC_INPUT_FILE, twoPieces, IDC_DIVIDE_SIZE);
    sundrix.SetText(IDC_RECOVERY_COUNT, L"3");
    sundrix.Click(IDC_START);
    EXPECT_EQ(sundrix.ReadMessageBox(L"recovery-files-beyond-the-pieces-" + DisplayLanguage()).text,
              Expected().recoveryBeyondPieces);
}

TEST(Language, ProgressDialogKeepsItsTextsWhileItsQuestionFollowsTheDisplayLanguage) {
    SCOPED_TRACE(L"LANG language " + DisplayLanguage());
    TempFolder folder;
    // A large input keeps the run going long enough to be photographed and canceled: 2048 MiB at
    // 64 MB make 32 pieces.
    SundrixProcess sundrix(L"\"" + folder.MakeFile(L"disk.iso", 2048 * kMiB, true) + L"\"");
    sundrix.SetText(IDC_DIVIDE_SIZE, L"64");
    sundrix.Click(IDC_START);
    HWND progress = sundrix.WaitForProgressDialog();
    sundrix.WaitForProgress(progress, 256);  // an eighth: enough to see on the screenshot
    // Never translated.
    EXPECT_EQ(ReadWindowText(progress), L"Dividing...");
    EXPECT_EQ(ReadWindowText(DialogItem(progress, IDCANCEL)), L"キャンセル");
    sundrix.SaveScreenshot(progress, L"progress-dialog-" + DisplayLanguage());

    ClickButton(DialogItem(progress, IDCANCEL));
    // The question is answered with Yes, which is what lets the following box report the cancel.
    // Both boxes must be read in this order.
    EXPECT_EQ(sundrix.ReadMessageBox(L"cancel-question-" + DisplayLanguage(), IDYES).text, Expected().confirmCancel);
    EXPECT_EQ(sundrix.ReadMessageBox().text, Expected().canceled);
}
