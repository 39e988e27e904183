// Sundrix.exe's runs behind the progress dialog, driven in real windows
// under Wine with the English display language. Large inputs are sparse
// files, so they cost no disk; runs that are canceled write only the little
// they read before the cancel.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/JoinScript.h"
#include "gui/resources/ResourceIds.h"
#include "tests/gui/SundrixDriver.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"

namespace {
constexpr std::uint64_t kMiB = 1048576;
const std::wstring kConfirmCancel = L"Cancel dividing?\nIf cancel, click \"Yes\"\nIf continue dividing, click \"No\".";

std::uint64_t SizeOf(const std::wstring& path) { return std::filesystem::file_size(ToNativePath(path)); }

// The join script the run writes for the given number of pieces of input
// (its lines end in CR LF on Windows).
std::string ExpectedJoinScript(const std::wstring& inputName, int pieces) {
    JoinScript script(inputName);
    for (int i = 1; i <= pieces; ++i) script.AddPiece((inputName + L"_" + std::to_wstring(i)).c_str());
    std::string stored;
    for (char c : script.ToUtf8()) stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return stored;
}

// Types input into the running Sundrix, sets the divide size and the
// checksum box, presses Start and returns the progress dialog.
HWND StartRun(SundrixProcess& sundrix, const std::wstring& input, int sizeMB) {
    sundrix.Type(IDC_INPUT_FILE, input, IDC_DIVIDE_SIZE);
    sundrix.SetText(IDC_DIVIDE_SIZE, std::to_wstring(sizeMB));
    if (!sundrix.IsChecked(IDC_MAKE_CHECKSUM_FILE)) sundrix.Click(IDC_MAKE_CHECKSUM_FILE);
    sundrix.Click(IDC_START);
    return sundrix.WaitForProgressDialog();
}
}  // namespace

TEST(ProgressDialog, YesCancelsAndLeavesCompletePiecesOnePartialPieceAndTheJoinScriptButNoChecksumFile) {
    TempFolder folder;
    constexpr int kPlanned = 256;  // 4 GiB in pieces of 16 MB
    SundrixProcess sundrix;
    HWND progress = StartRun(sundrix, folder.MakeFile(L"disk.iso", kPlanned * 16 * kMiB, true), 16);
    EXPECT_EQ(ReadWindowText(progress), L"Dividing...");
    sundrix.WaitForProgress(progress, 20);  // into the second piece
    EXPECT_EQ(ProgressRangeEnd(DialogItem(progress, IDC_PROGRESS)), kPlanned * 16);

    ClickButton(DialogItem(progress, IDCANCEL));
    const MessageSeen question = sundrix.ReadMessageBox(L"", IDYES);
    EXPECT_EQ(question.text, kConfirmCancel);
    EXPECT_STREQ(IconName(question.icon), "question");
    const MessageSeen result = sundrix.ReadMessageBox();
    EXPECT_EQ(result.text, L"Canceled.");
    EXPECT_STREQ(IconName(result.icon), "warning");
    EXPECT_FALSE(sundrix.HasProgressDialog());

    const std::wstring out = folder / L"disk";
    std::vector<std::wstring> pieces;
    while (pieces.size() < kPlanned && Exists(out + L"\\disk.iso_" + std::to_wstring(pieces.size() + 1))) {
        pieces.push_back(out + L"\\disk.iso_" + std::to_wstring(pieces.size() + 1));
    }
    ASSERT_GE(pieces.size(), 2u) << "the cancel came after the first piece";
    ASSERT_LT(pieces.size(), static_cast<std::size_t>(kPlanned)) << "the run went on to its end";
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(SizeOf(pieces[i]), 16 * kMiB) << "piece " << i + 1;
    EXPECT_LE(SizeOf(pieces.back()), 16 * kMiB) << "the last piece written";
    for (int later = static_cast<int>(pieces.size()) + 1; later <= kPlanned; ++later) {
        EXPECT_FALSE(Exists(out + L"\\disk.iso_" + std::to_wstring(later))) << "piece " << later;
    }
    EXPECT_EQ(FileBytes(out + L"\\disk.bat"), ExpectedJoinScript(L"disk.iso", kPlanned));
    EXPECT_FALSE(Exists(out + L"\\disk.md5")) << "a checksum file would vouch for the truncated join";
}

TEST(ProgressDialog, EscAsksFirstAndARunAfterACanceledOneGoesOnAfterNoToFinished) {
    TempFolder folder;
    SundrixProcess sundrix;
    HWND progress = StartRun(sundrix, folder.MakeFile(L"first.iso", 4096 * kMiB, true), 64);
    sundrix.WaitForProgress(progress, 1);
    PressKeyIn(DialogItem(progress, IDCANCEL), VK_ESCAPE);
    EXPECT_EQ(sundrix.ReadMessageBox(L"", IDYES).text, kConfirmCancel);
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"Canceled.");

    // The canceled run left its counts and its raised cancel flag behind;
    // the next run shows its own progress and goes on after No.
    progress = StartRun(sundrix, folder.MakeFile(L"second.iso", 1024 * kMiB, true), 256);
    EXPECT_LT(sundrix.WaitForProgress(progress, 1), 1024) << "the run was over before it could be canceled";
    EXPECT_EQ(ProgressRangeEnd(DialogItem(progress, IDC_PROGRESS)), 1024);
    PressKeyIn(DialogItem(progress, IDCANCEL), VK_ESCAPE);
    EXPECT_EQ(sundrix.ReadMessageBox(L"", IDNO).text, kConfirmCancel);
    const MessageSeen result = sundrix.ReadMessageBox();
    EXPECT_EQ(result.text, L"Finished.");
    EXPECT_STREQ(IconName(result.icon), "information");
    for (int piece = 1; piece <= 4; ++piece) {
        EXPECT_EQ(SizeOf(folder / (L"second\\second.iso_" + std::to_wstring(piece))), 256 * kMiB) << "piece " << piece;
    }
    // The MD5 of 1 GiB of zero bytes (md5sum of a sparse file).
    EXPECT_EQ(FileBytes(folder / L"second\\second.md5"), "cd573cfaace07e7949bc0c46028904ff");
}

TEST(ProgressDialog, EndsByItselfAndReportsTheFailureWhenTheRunFailsAfterItStartedCounting) {
    TempFolder folder;
    SundrixProcess sundrix;
    HWND progress = StartRun(sundrix, folder.MakeFile(L"disk.iso", 4096 * kMiB, true), 32);
    sundrix.WaitForProgress(progress, 1);
    // Another program takes the name of piece 17, which the run reaches at
    // 512 MB: it fails there with its counts far apart.
    std::ofstream(ToNativePath(folder / L"disk\\disk.iso_17")).put('x');
    const MessageSeen result = sundrix.ReadMessageBox();
    EXPECT_EQ(result.text, L"Output files exist.");
    EXPECT_STREQ(IconName(result.icon), "warning");
    EXPECT_FALSE(sundrix.HasProgressDialog());
    EXPECT_EQ(SizeOf(folder / L"disk\\disk.iso_16"), 32 * kMiB);
    EXPECT_EQ(SizeOf(folder / L"disk\\disk.iso_17"), 1u) << "the other program's file was touched";
    EXPECT_FALSE(Exists(folder / L"disk\\disk.iso_18"));
}

TEST(ProgressDialog, ShowsAnInputOf32768MegabytesOrMoreOnAWideRange) {
    TempFolder folder;
    SundrixProcess sundrix;
    HWND progress = StartRun(sundrix, folder.MakeFile(L"disk.iso", 40960 * kMiB, true), 1024);
    sundrix.WaitForProgress(progress, 1);
    EXPECT_EQ(ProgressRangeEnd(DialogItem(progress, IDC_PROGRESS)), 40960);
    EXPECT_FALSE(sundrix.HasMessageBox()) << "a tick failed";
    ClickButton(DialogItem(progress, IDCANCEL));
    EXPECT_EQ(sundrix.ReadMessageBox(L"", IDYES).text, kConfirmCancel);
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"Canceled.");
}

TEST(ProgressDialog, EnterOnTheCancelButtonAsksFirst) {
    TempFolder folder;
    SundrixProcess sundrix;
    HWND progress = StartRun(sundrix, folder.MakeFile(L"disk.iso", 4096 * kMiB, true), 64);
    sundrix.WaitForProgress(progress, 1);
    for (const int answer : {IDNO, IDYES}) {
        PressKeyIn(DialogItem(progress, IDCANCEL), VK_RETURN);
        EXPECT_EQ(sundrix.ReadMessageBox(L"", answer).text, kConfirmCancel) << "answered " << (answer == IDYES ? "Yes" : "No");
    }
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"Canceled.");
}

// Keys typed ahead (three quick Enters: Start, the progress dialog's Cancel,
// then the question) must not throw the run away: No is the question's
// default, and Enter there lets the run go on.
TEST(ProgressDialog, EnterOnTheCancelQuestionAnswersNoAndTheRunGoesOn) {
    TempFolder folder;
    SundrixProcess sundrix;
    HWND progress = StartRun(sundrix, folder.MakeFile(L"disk.iso", 4096 * kMiB, true), 64);
    const int before = sundrix.WaitForProgress(progress, 1);
    PressKeyIn(DialogItem(progress, IDCANCEL), VK_RETURN);
    const HWND question = sundrix.WaitForMessageBox();
    const HWND no = DialogItem(question, IDNO);
    EXPECT_EQ(GetWindowLongW(no, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "No is not the default button";
    EXPECT_TRUE(sundrix.FocusComesTo(no)) << "the focus is not on No";
    sundrix.SaveScreenshot(question, L"cancel-question");
    PressKeyIn(sundrix.FocusedWindow(), VK_RETURN);
    sundrix.WaitUntilGone(question);
    // The run goes on (this throws when the progress dialog ends instead).
    EXPECT_GT(sundrix.WaitForProgress(progress, before + 64), before);

    // Yes still cancels when it is chosen.
    ClickButton(DialogItem(progress, IDCANCEL));
    EXPECT_EQ(sundrix.ReadMessageBox(L"", IDYES).text, kConfirmCancel);
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"Canceled.");
}

TEST(ProgressDialog, ARunThatEndsUnderTheCancelQuestionKeepsTheMainDialogDisabledAndReportsFinished) {
    TempFolder folder;
    SundrixProcess sundrix;
    for (const int answer : {IDYES, IDNO}) {
        const std::wstring name = answer == IDYES ? L"yes" : L"no";
        SCOPED_TRACE(L"answered " + name);
        HWND progress = StartRun(sundrix, folder.MakeFile(name + L".iso", 512 * kMiB, true), 128);
        EXPECT_FALSE(IsWindowEnabled(sundrix.MainDialog()));
        sundrix.WaitForProgress(progress, 1);
        ClickButton(DialogItem(progress, IDCANCEL));
        sundrix.WaitForMessageBox();
        // The run goes on under the question; the tick that shows its last
        // megabyte ends the progress dialog, the checksum file is its last act.
        sundrix.WaitForProgress(progress, 512);
        WaitFor([&] { return Exists(folder / (name + L"\\" + name + L".md5")); }, "the run's checksum file");
        EXPECT_FALSE(IsWindowEnabled(sundrix.MainDialog())) << "the main dialog came back under the open question";
        EXPECT_EQ(sundrix.ReadMessageBox(L"", answer).text, kConfirmCancel);
        const MessageSeen result = sundrix.ReadMessageBox();
        EXPECT_EQ(result.text, L"Finished.");
        EXPECT_STREQ(IconName(result.icon), "information");
        sundrix.Settle();
        EXPECT_FALSE(sundrix.HasProgressDialog());
        EXPECT_FALSE(sundrix.HasMessageBox());
        EXPECT_TRUE(IsWindowEnabled(sundrix.MainDialog()));
    }
}

// After its last read the run still writes its recovery files. All that
// while the progress dialog stays and answers, Cancel asks and is taken,
// and the dialog ends with the worker.
TEST(ProgressDialog, AnswersAndTakesACancelWhileTheRecoveryFilesAreWritten) {
    TempFolder folder;
    // Two pieces and two volumes of 256 MB: the volumes take long to write
    // against the time the pieces take.
    constexpr int kInputMB = 512;
    SundrixProcess sundrix;
    sundrix.SetText(IDC_RECOVERY_COUNT, L"2");
    HWND progress = StartRun(sundrix, folder.MakeFile(L"disk.iso", kInputMB * kMiB, true), 256);
    HWND bar = DialogItem(progress, IDC_PROGRESS);
    const std::wstring out = folder / L"disk";
    // Every byte of the input read (the whole bar, when the recovery files
    // are not counted in it): the recovery files are still to come.
    sundrix.WaitForProgress(progress, kInputMB);
    const bool recoveryCounted = ProgressRangeEnd(bar) > kInputMB;
    ASSERT_FALSE(Exists(out + L"\\disk.md5")) << "the run was over before it could be watched";
    EXPECT_TRUE(sundrix.HasProgressDialog()) << "the progress dialog ended before the run";
    sundrix.SaveScreenshot(progress, L"progress-recovery-files");

    ClickButton(DialogItem(progress, IDCANCEL));
    EXPECT_EQ(sundrix.ReadMessageBox(L"", IDYES).text, kConfirmCancel);
    // Until the engine has stopped, the dialog answers and the main dialog
    // stays disabled.
    while (IsWindow(bar)) {
        DWORD_PTR ignored = 0;
        const bool answered = SendMessageTimeoutW(bar, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &ignored) != 0;
        if (!answered) {
            EXPECT_FALSE(IsWindow(bar)) << "the progress dialog does not answer";
            break;
        }
        EXPECT_FALSE(IsWindowEnabled(sundrix.MainDialog()));
        Sleep(20);
    }
    const MessageSeen result = sundrix.ReadMessageBox();

    std::vector<std::wstring> recoveryFiles;
    for (const auto& entry : std::filesystem::directory_iterator(ToNativePath(out))) {
        if (entry.path().extension() == ".par2") recoveryFiles.push_back(entry.path().wstring());
    }
    // An engine that counts the recovery files in its progress honours a
    // cancel while it writes them; one that does not writes them whole.
    if (recoveryCounted || result.text != L"Finished.") {
        EXPECT_EQ(result.text, L"Canceled.");
        EXPECT_TRUE(recoveryFiles.empty()) << "a canceled run published recovery files";
        EXPECT_FALSE(Exists(out + L"\\disk.md5"));
    } else {
        EXPECT_EQ(recoveryFiles.size(), 3u) << "the index and two volumes";
        EXPECT_TRUE(Exists(out + L"\\disk.md5"));
    }
    EXPECT_TRUE(IsWindowEnabled(sundrix.MainDialog()));
}
