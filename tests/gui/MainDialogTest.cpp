// Sundrix.exe's main dialog, driven in a real window under Wine with the
// English display language (the run of this program with LANG=en_US.UTF-8).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/resources/ResourceIds.h"
#include "tests/gui/SundrixDriver.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestFiles.h"

namespace {
// Runs the real program in a SundrixProcess, types, clicks and drops into its main dialog, and
// reads back the fields, the message boxes and the files that a Start leaves in a TempFolder. Much
// of it turns on how the output folder is derived: leaving the input field, a drop, a browse and
// Start can each set it, and the change box freezes it. Clicks and keys take effect in another
// process, so the tests call Settle or wait for a box before they assert that something did not
// happen. Where one process serves a whole table, each row starts from the fields the row before
// left.
constexpr std::uint64_t kMiB = 1048576;
// The expected text is Japanese although this program runs with the English display language,
// because this prompt is not translated.
const std::wstring kEnterInteger = L"整数を入力してください。";
// The field's own range message, used for text that is no number as well as for numbers outside 0
// to 32768. A count within that range but above the number of pieces gets a different text.
const std::wstring kRecoveryFilesRange =
    L"Input the number of recovery files from 0 to the number of pieces (32768 at most).";

// Wraps a path as a command line needs it when it contains blanks; quotes inside the text are not
// escaped, which the case with two paths relies on.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Presses Start and expects it refused: one message box with text and a
// warning icon (saved as screenshot when named), nothing after it, and the
// caret back in the control whose text was refused. Without a window
// manager Wine now and then hands the activation to no window at all when
// the box closes, leaving no focus anywhere; any other control with the
// focus is a fault.
void ExpectStartRefused(SundrixProcess& sundrix, const std::wstring& text, int refusedControl,
                        const std::wstring& screenshot = L"") {
    sundrix.Click(IDC_START);
    const MessageSeen message = sundrix.ReadMessageBox(screenshot);
    EXPECT_EQ(message.text, text);
    EXPECT_STREQ(IconName(message.icon), "warning");
    // A second box would appear a little later than the first one closes. Without this wait the
    // check below could look too early and pass wrongly.
    sundrix.Settle();
    EXPECT_FALSE(sundrix.HasMessageBox()) << "Start went on after the message";
    if (!sundrix.FocusComesTo(sundrix.Control(refusedControl))) {
        EXPECT_EQ(sundrix.FocusedWindow(), nullptr) << "the focus went to another control";
    }
}
}  // namespace

TEST(MainDialogStartUp, WithoutArgumentsShowsTheDefaults) {
    SundrixProcess sundrix;
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), L"");
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"");
    EXPECT_EQ(sundrix.Text(IDC_DIVIDE_SIZE), L"512");
    // The text is a visible 0 and not a blank, because a blank field would be refused at Start.
    EXPECT_EQ(sundrix.Text(IDC_RECOVERY_COUNT), L"0");  // none
    EXPECT_FALSE(sundrix.IsChecked(IDC_CHANGE_OUTPUT_FOLDER));
    EXPECT_FALSE(sundrix.IsChecked(IDC_MAKE_CHECKSUM_FILE));
    EXPECT_FALSE(sundrix.IsEnabled(IDC_OUTPUT_FOLDER));
    EXPECT_FALSE(sundrix.IsVisible(IDC_BROWSE_OUTPUT));
    // Focus arrives some time after the window does, so this waits for it instead of asking once.
    EXPECT_TRUE(sundrix.FocusComesTo(sundrix.Control(IDC_INPUT_FILE)));
}

TEST(MainDialogStartUp, TabVisitsTheRecoveryFilesRightAfterTheDivideSize) {
    SundrixProcess sundrix(L"C:\\d\\a.iso");
    // Without this click the disabled output folder would be left out of the Tab order collected
    // below.
    sundrix.Click(IDC_CHANGE_OUTPUT_FOLDER);  // the output folder takes the focus only while enabled
    sundrix.Settle();
    std::vector<int> order;
    HWND control = sundrix.Control(IDC_INPUT_FILE);
    // Follows the dialog manager's own order from the input field until it comes round again. The
    // limit of 20 ends the loop if the order never returns to its start, so that a broken order
    // fails the comparison instead of hanging the test.
    do {
        order.push_back(GetDlgCtrlID(control));
        control = GetNextDlgTabItem(sundrix.MainDialog(), control, FALSE);
    } while (control != nullptr && control != sundrix.Control(IDC_INPUT_FILE) && order.size() < 20);
    // The output browse button is missing from the list because it is hidden, and the dialog
    // manager passes over hidden controls.
    EXPECT_EQ(order, (std::vector<int>{IDC_INPUT_FILE, IDC_BROWSE_INPUT, IDC_CHANGE_OUTPUT_FOLDER, IDC_OUTPUT_FOLDER,
                                       IDC_DIVIDE_SIZE, IDC_RECOVERY_COUNT, IDC_MAKE_CHECKSUM_FILE, IDC_START, IDCANCEL}));

    // The Tab key goes the same way.
    sundrix.ClickInto(IDC_DIVIDE_SIZE);
    // The list above came from asking the dialog manager; real key presses also prove that the
    // dialog handles Tab and moves the focus accordingly.
    sundrix.PressKey(IDC_DIVIDE_SIZE, VK_TAB);
    EXPECT_TRUE(sundrix.FocusComesTo(sundrix.Control(IDC_RECOVERY_COUNT)));
    sundrix.PressKey(IDC_RECOVERY_COUNT, VK_TAB);
    EXPECT_TRUE(sundrix.FocusComesTo(sundrix.Control(IDC_MAKE_CHECKSUM_FILE)));
}

TEST(MainDialogStartUp, TakesTheCommandLineAsTheInputFile) {
    TempFolder folder;
    // The input is the whole argument text with one outer pair of quotes removed, not a parsed
    // list. In the last row the inner quotes therefore stay: a b.iso" "C:\c.iso is a single name.
    // The derived folder drops just the last extension, so a.tar.gz gives a.tar.
    const struct {
        std::wstring arguments, input, output;
    } cases[] = {
        {Quoted(L"C:\\My Files\\a.iso"), L"C:\\My Files\\a.iso", L"C:\\My Files\\a"},
        {L"C:\\d\\a.tar.gz", L"C:\\d\\a.tar.gz", L"C:\\d\\a.tar"},
        {Quoted(folder.Wide()), L"", L""},  // a folder is no input
        {Quoted(L"C:\\a b.iso") + L" " + Quoted(L"C:\\c.iso"), L"C:\\a b.iso\" \"C:\\c.iso", L"C:\\a b.iso\" \"C:\\c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The command line is read at start-up, so each row needs a process of its own.
        SundrixProcess sundrix(c.arguments);
        EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), c.input);
        EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), c.output);
    }
}

TEST(MainDialogStartUp, TwoQuotedPathsAreOneInputThatIsNotFound) {
    SundrixProcess sundrix(Quoted(L"C:\\a b.iso") + L" " + Quoted(L"C:\\c.iso"));
    // The strange name shown in the field goes on to the pre-check, which finds no such file; the
    // program must not quietly take the first of the two paths.
    sundrix.Click(IDC_START);
    const MessageSeen message = sundrix.ReadMessageBox();
    EXPECT_EQ(message.text, L"File not found.");
    EXPECT_STREQ(IconName(message.icon), "warning");
}

TEST(MainDialogStartUp, WritesStartAndEndToTheDebuggerOutput) {
    SundrixProcess sundrix(L"", SundrixProcess::Start::UnderDebugger);
    // Compares the whole list, so further lines written at start-up would fail as well.
    EXPECT_EQ(sundrix.DebugOutput(), std::vector<std::wstring>{L"> Start\n"});
    // The end line is written on the way out, so the program has to be gone before the output is
    // read again. If it did not exit, the comparison below would say nothing useful.
    ASSERT_TRUE(sundrix.Exit());
    EXPECT_EQ(sundrix.DebugOutput(), (std::vector<std::wstring>{L"> Start\n", L"> End\n"}));
}

TEST(MainDialogOutputFolder, FollowsTheTypedInputWhenTheFieldIsLeft) {
    // A dot counts as the start of an extension only in the last part of the path and not as its
    // first character: .profile and d.x\a keep their full text. Without an extension the folder
    // equals the input path, which the pre-check refuses later.
    const struct {
        std::wstring input, output;
    } cases[] = {
        {L"C:\\d\\a.tar.gz", L"C:\\d\\a.tar"},
        {L"C:\\d\\a.iso", L"C:\\d\\a"},
        {L"C:\\d\\data", L"C:\\d\\data"},
        {L"C:\\d\\.profile", L"C:\\d\\.profile"},
        {L"C:\\d.x\\a", L"C:\\d.x\\a"},
        {L"\"C:\\d\\a b.iso\"", L"C:\\d\\a b"},  // pasted from Explorer's "Copy as path"
        {L"", L""},
    };
    SundrixProcess sundrix;
    for (const auto& c : cases) {
        // The third argument is the control that takes the focus afterwards; it is the leaving of
        // the input field that derives the folder. The empty last row must clear what the row
        // before it left there.
        sundrix.Type(IDC_INPUT_FILE, c.input, IDC_DIVIDE_SIZE);
        EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), c.output) << "input " << c.input;
    }
}

TEST(MainDialogOutputFolder, ChangeBoxEnablesTheFieldAndClearingItDerivesTheFolderAgain) {
    SundrixProcess sundrix(L"C:\\d\\a.iso");
    sundrix.Click(IDC_CHANGE_OUTPUT_FOLDER);
    sundrix.Settle();
    EXPECT_TRUE(sundrix.IsChecked(IDC_CHANGE_OUTPUT_FOLDER));
    EXPECT_TRUE(sundrix.IsEnabled(IDC_OUTPUT_FOLDER));
    // Setting the box makes the field editable but keeps the derived text as a starting point for
    // the user.
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"C:\\d\\a");

    // While the box is set, a new input leaves the chosen folder alone.
    sundrix.Type(IDC_OUTPUT_FOLDER, L"D:\\elsewhere", IDC_INPUT_FILE);
    // Ends by leaving the input field, the same step that derives the folder while the box is
    // clear.
    sundrix.Type(IDC_INPUT_FILE, L"C:\\d\\b.iso", IDC_DIVIDE_SIZE);
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"D:\\elsewhere");

    // Clearing the box drops the typed D:\elsewhere and derives from the input as it is now,
    // b.iso, not from the a.iso of the start.
    sundrix.Click(IDC_CHANGE_OUTPUT_FOLDER);
    sundrix.Settle();
    EXPECT_FALSE(sundrix.IsEnabled(IDC_OUTPUT_FOLDER));
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"C:\\d\\b");
}

TEST(MainDialogOutputFolder, FieldIsEditableExactlyWhenTheBoxIsSetAlsoWhenTheSizeIsNoInteger) {
    SundrixProcess sundrix(L"C:\\d\\a.iso");
    sundrix.SetText(IDC_DIVIDE_SIZE, L"");
    // The box starts clear and each click toggles it, so the order true, false matches the two
    // clicks.
    for (const bool set : {true, false}) {
        SCOPED_TRACE(set ? "box set" : "box cleared");
        sundrix.Click(IDC_CHANGE_OUTPUT_FOLDER);
        // The click brings up the prompt because the blank size is read along with the box. It has
        // to be closed before the state is checked: box and field must agree even though the
        // reading of the fields failed.
        EXPECT_EQ(sundrix.ReadMessageBox().text, kEnterInteger);
        sundrix.Settle();
        EXPECT_EQ(sundrix.IsChecked(IDC_CHANGE_OUTPUT_FOLDER), set);
        EXPECT_EQ(sundrix.IsEnabled(IDC_OUTPUT_FOLDER), set);
    }
}

TEST(MainDialogOutputFolder, LeavingTheInputWhileTheSizeIsNoIntegerPromptsAndKeepsWhatWasTyped) {
    SundrixProcess sundrix(L"C:\\d\\a.iso");
    sundrix.SetText(IDC_DIVIDE_SIZE, L"");
    // Moving on to the size field reads the dialog and stops at the blank size. The typed input
    // must not be replaced by the older a.iso in the course of that.
    sundrix.Type(IDC_INPUT_FILE, L"C:\\d\\typed.iso", IDC_DIVIDE_SIZE);
    EXPECT_EQ(sundrix.ReadMessageBox().text, kEnterInteger);
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), L"C:\\d\\typed.iso");
    EXPECT_EQ(sundrix.Text(IDC_DIVIDE_SIZE), L"");
    // The folder follows the input shown, whatever the size field holds.
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"C:\\d\\typed");

    // With a valid size the same step runs without a prompt, so the earlier failure has left
    // nothing behind that blocks later changes.
    sundrix.SetText(IDC_DIVIDE_SIZE, L"3");
    sundrix.Type(IDC_INPUT_FILE, L"C:\\d\\other.iso", IDC_DIVIDE_SIZE);
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"C:\\d\\other");
}

// The recovery files field is judged at Start only: leaving it, or leaving
// the input while it holds a number out of range, says nothing, and the
// output folder follows the new input.
TEST(MainDialogOutputFolder, FollowsTheInputWhateverTheRecoveryFilesFieldHolds) {
    SundrixProcess sundrix(L"C:\\d\\a.iso");
    // One number beyond 32768, a blank and a text that is no integer: three values that Start
    // would refuse, each of which must pass unnoticed here.
    for (const std::wstring recovery : {L"40000", L"", L"1 2"}) {
        SCOPED_TRACE(L"recovery files \"" + recovery + L"\"");
        sundrix.SetText(IDC_RECOVERY_COUNT, recovery);
        // The length of the recovery text makes the names differ: new5.iso, new0.iso, new3.iso.
        // Each round thus needs a new folder text, and one left from the round before would be
        // noticed.
        const std::wstring input = L"C:\\d\\new" + std::to_wstring(recovery.size()) + L".iso";
        sundrix.ClickInto(IDC_INPUT_FILE);
        sundrix.SetText(IDC_INPUT_FILE, input);
        sundrix.PressKey(IDC_INPUT_FILE, VK_TAB);
        sundrix.Settle();
        EXPECT_FALSE(sundrix.HasMessageBox()) << "the recovery files were judged before Start";
        // Four characters are the length of ".iso".
        EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), input.substr(0, input.size() - 4));
        // Through the field and out of it, and the change box clicked twice.
        sundrix.ClickInto(IDC_RECOVERY_COUNT);
        sundrix.PressKey(IDC_RECOVERY_COUNT, VK_TAB);
        // Two clicks set the box and clear it again, so the next round starts with the folder
        // following the input as before.
        sundrix.Click(IDC_CHANGE_OUTPUT_FOLDER);
        sundrix.Click(IDC_CHANGE_OUTPUT_FOLDER);
        sundrix.Settle();
        EXPECT_FALSE(sundrix.HasMessageBox()) << "the recovery files were judged before Start";
        EXPECT_EQ(sundrix.Text(IDC_RECOVERY_COUNT), recovery);
    }
}

TEST(MainDialogDrop, TakesTheFirstDroppedFileAndDerivesTheFolderWithoutTwoExtensions) {
    TempFolder folder;
    SundrixProcess sundrix;
    // A drop strips two extensions, so a.tar.gz gives the folder a, where typing the same path
    // gives a.tar. The difference is intended here and matters again when Start is pressed after a
    // drop.
    sundrix.Drop({L"C:\\d\\a.tar.gz"});
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), L"C:\\d\\a.tar.gz");
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"C:\\d\\a");

    // The other dropped files are ignored without a message.
    sundrix.Drop({L"C:\\d\\b.iso", L"C:\\d\\c.iso", L"C:\\d\\e.iso"});
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), L"C:\\d\\b.iso");
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"C:\\d\\b");

    // A folder is ignored while the change box is clear...
    sundrix.Drop({folder.Wide()});
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), L"C:\\d\\b.iso");
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"C:\\d\\b");

    // ...and becomes the output folder, unchanged, while it is set; a file
    // then changes only the input.
    sundrix.Click(IDC_CHANGE_OUTPUT_FOLDER);
    sundrix.Settle();
    // The same folder as in the drop before, now with the box set: the outcome depends on the box
    // alone.
    sundrix.Drop({folder.Wide()});
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), L"C:\\d\\b.iso");
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), folder.Wide());
    sundrix.Drop({L"C:\\d\\f.tar.gz"});
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), L"C:\\d\\f.tar.gz");
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), folder.Wide());
}

TEST(MainDialogDrop, TakesAPathLongerThan259CharactersWhole) {
    // The stem has 3 + 150 + 1 + 150 = 304 characters, beyond the classic Windows limit of 259
    // plus terminator, while each part stays below 255, the usual limit for one name. A fixed
    // buffer of MAX_PATH would cut the path short.
    const std::wstring stem = L"C:\\" + std::wstring(150, L'x') + L"\\" + std::wstring(150, L'y');
    SundrixProcess sundrix;
    sundrix.Drop({stem + L".iso"});
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), stem + L".iso");
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), stem);
}

// What the output field shows after a drop is where the files go, however
// Start is pressed; only a new input text derives the folder afresh.
TEST(MainDialogDrop, StartWritesIntoTheFolderTheDropShowed) {
    TempFolder folder;
    std::filesystem::create_directory(folder.Native() / "dropA");
    SundrixProcess sundrix;
    sundrix.SetText(IDC_DIVIDE_SIZE, L"1");
    const struct {
        const wchar_t* name;
        bool byEnter;
    } starts[] = {{L"backup.tar.gz", false}, {L"second.tar.gz", true}};
    // Both rounds use one process, so the second also shows that a drop after a finished run sets
    // a new folder.
    for (const auto& start : starts) {
        SCOPED_TRACE(start.byEnter ? "Enter in the input" : "Start clicked");
        const std::wstring input = folder.MakeFile(L"dropA\\" + std::wstring(start.name), 2 * kMiB);
        // Seven characters are the length of ".tar.gz", both extensions, as a drop strips them.
        const std::wstring shown = input.substr(0, input.size() - 7);  // without ".tar.gz"
        sundrix.Drop({input});
        ASSERT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), shown);
        // The focus passes through the input, as when the user looks at it:
        // leaving it does not derive the folder again either.
        sundrix.ClickInto(IDC_INPUT_FILE);
        // Leaving the input derives a folder for newly typed text. The text is still the dropped
        // one, so the folder must stay; deriving again would turn it into the name ending in .tar.
        sundrix.ClickInto(IDC_DIVIDE_SIZE);
        EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), shown);
        // Puts the focus back into the input, so that in both rounds Start happens with the input
        // as the field last used.
        sundrix.ClickInto(IDC_INPUT_FILE);
        if (start.byEnter) {
            sundrix.PressKey(IDC_INPUT_FILE, VK_RETURN);
        } else {
            sundrix.SaveScreenshot(L"main-after-drop");
            sundrix.Click(IDC_START);
        }
        EXPECT_EQ(sundrix.ReadMessageBox().text, L"Finished.");
        const std::wstring name = start.name;
        // The join script drops just the last extension even after a drop: backup.tar.gz gives
        // backup.tar.bat, inside the folder backup. The file name and the folder name follow
        // different rules.
        for (const std::wstring& file : {name + L"_1", name + L"_2", name.substr(0, name.size() - 3) + L".bat"}) {
            EXPECT_TRUE(Exists(shown + L"\\" + file)) << file;
        }
        // This is the folder that the rule for typed input would have given.
        EXPECT_FALSE(Exists(shown + L".tar")) << "the files went to another folder than the one shown";
        EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), shown);
    }

    // A new input text, pasted after a drop, derives its folder afresh.
    const std::wstring pasted = folder.MakeFile(L"dropA\\third.tar.gz", 2 * kMiB);
    // The dropped path comes first so that the field holds a folder from a drop, which the pasted
    // text must then replace.
    sundrix.Drop({folder / L"dropA\\backup.tar.gz"});
    sundrix.ClickInto(IDC_INPUT_FILE);
    sundrix.SetText(IDC_INPUT_FILE, pasted);
    sundrix.PressKey(IDC_INPUT_FILE, VK_RETURN);
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"Finished.");
    // The folder is third.tar and not third: pasted text follows the rule for typed input, one
    // extension, even right after a drop.
    EXPECT_TRUE(Exists(folder / L"dropA\\third.tar\\third.tar.gz_2"));
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), folder / L"dropA\\third.tar");
}

TEST(MainDialogBrowse, SetsOnlyTheInputAndItsFolderAndKeepsWhatWasTypedElsewhere) {
    TempFolder folder;
    const std::wstring chosen = folder.MakeFile(L"pick.tar.gz", 10);
    SundrixProcess sundrix(L"C:\\d\\a.iso");
    sundrix.Click(IDC_MAKE_CHECKSUM_FILE);
    // Typed without any Start in between, so the browse below has to carry over values that exist
    // in the controls alone.
    sundrix.SetText(IDC_DIVIDE_SIZE, L"100");
    // The real choice has to come first: the second round cancels the file dialog and expects
    // everything from the first to be still in place.
    for (const std::wstring& answer : {chosen, std::wstring()}) {
        SCOPED_TRACE(answer.empty() ? "cancelled" : "file chosen");
        sundrix.Click(IDC_BROWSE_INPUT);
        sundrix.AnswerOpenFileDialog(answer);
        EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), chosen);
        // A browsed file follows the rule for typed input and loses one extension, unlike a
        // dropped one.
        EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), folder / L"pick.tar");
        EXPECT_EQ(sundrix.Text(IDC_DIVIDE_SIZE), L"100");
        EXPECT_TRUE(sundrix.IsChecked(IDC_MAKE_CHECKSUM_FILE));
    }
}

TEST(MainDialogStart, RunsTheJobAndReportsExistingOutputsOnTheSameStartAgain) {
    TempFolder folder;
    // 3 MiB and five bytes at 1 MB make four pieces, the last of five bytes.
    const std::wstring input = folder.MakeFile(L"disk.iso", 3 * kMiB + 5);
    SundrixProcess sundrix(Quoted(input));
    sundrix.SetText(IDC_DIVIDE_SIZE, L"1");
    sundrix.Click(IDC_MAKE_CHECKSUM_FILE);
    sundrix.Click(IDC_START);
    // Reading the box also waits for the run to end, so the files are complete when they are
    // looked for.
    MessageSeen message = sundrix.ReadMessageBox();
    EXPECT_EQ(message.text, L"Finished.");
    EXPECT_STREQ(IconName(message.icon), "information");
    for (const wchar_t* name : {L"disk.iso_1", L"disk.iso_2", L"disk.iso_3", L"disk.iso_4", L"disk.bat", L"disk.md5",
                                L"disk.sha256"}) {
        EXPECT_TRUE(Exists(folder / (L"disk\\" + std::wstring(name)))) << name;
    }

    // No field is touched in between: the refusal comes from the files of the first run, and it
    // shows that Start works again after a run.
    sundrix.Click(IDC_START);
    message = sundrix.ReadMessageBox();
    EXPECT_EQ(message.text, L"Output files exist.");
    EXPECT_STREQ(IconName(message.icon), "warning");
    // The dialog keeps its fields after every run.
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), input);
    EXPECT_EQ(sundrix.Text(IDC_DIVIDE_SIZE), L"1");
    EXPECT_TRUE(sundrix.IsChecked(IDC_MAKE_CHECKSUM_FILE));
}

TEST(MainDialogStart, EnterDerivesTheOutputFolderFromTheInputAsItIsThen) {
    TempFolder folder;
    const std::wstring first = folder.MakeFile(L"small1.bin", 3 * kMiB);
    const std::wstring second = folder.MakeFile(L"small2.bin", 3 * kMiB);
    SundrixProcess sundrix;
    sundrix.SetText(IDC_DIVIDE_SIZE, L"1");
    sundrix.Type(IDC_INPUT_FILE, first, IDC_DIVIDE_SIZE);
    // The test depends on the folder of the first input standing in the field; without it, a stale
    // folder could not be told from a fresh one.
    ASSERT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), folder / L"small1");
    // Enter leaves the focus in the input: the field still shows small1's folder.
    sundrix.ClickInto(IDC_INPUT_FILE);
    sundrix.SetText(IDC_INPUT_FILE, second);
    // Enter starts the job without moving the focus, so the usual derivation on leaving the field
    // has not happened. Start itself has to do it, or the pieces of small2.bin would go to the
    // folder small1.
    sundrix.PressKey(IDC_INPUT_FILE, VK_RETURN);
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"Finished.");
    for (const wchar_t* name : {L"small2.bin_1", L"small2.bin_3", L"small2.bat"}) {
        EXPECT_TRUE(Exists(folder / (L"small2\\" + std::wstring(name)))) << name;
    }
    // The checksum box was left unticked: neither digest file.
    for (const wchar_t* name : {L"small2.md5", L"small2.sha256"}) {
        EXPECT_FALSE(Exists(folder / (L"small2\\" + std::wstring(name)))) << name;
    }
    EXPECT_FALSE(Exists(folder / L"small1")) << "the pieces went into the previous input's folder";
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), folder / L"small2");
}

TEST(MainDialogStart, ReportsEachRefusalOfThePreCheck) {
    TempFolder folder;
    const std::wstring large = folder.MakeFile(L"large.iso", kMiB);
    // The 1 MiB input appears with the sizes 0 and -1, which give different messages: 0 is judged
    // as a size, while -1 widens to a huge one and counts as larger than the file. The file "data"
    // has no extension, so its derived output folder would be the file itself.
    const struct {
        std::wstring input, size, text;
        const char* icon;
    } cases[] = {
        {large, L"0", L"Input divide size more than or equal 1.", "stop"},
        {folder.MakeFile(L"small.iso", 1000), L"1", L"File size is smaller than divide size.", "warning"},
        {large, L"-1", L"File size is smaller than divide size.", "warning"},  // pasted: widened with its sign
        {folder.MakeFile(L"data", 2 * kMiB), L"1", L"Improper output folder name.", "warning"},
        // Windows would create "trail", not the "trail." that the pieces name.
        {folder.MakeFile(L"trail..iso", 2 * kMiB), L"1", L"Improper output folder name.", "warning"},
        {folder / L"missing.iso", L"1", L"File not found.", "warning"},
        {L"", L"1", L"File not found.", "warning"},
        {folder.Wide(), L"1", L"Input filename, NOT folder name.", "warning"},
        {folder.MakeFile(L"empty.iso", 0), L"1", L"Input filenema to divide.", "warning"},
    };
    // One process can serve all rows because a refused Start leaves the dialog open and usable.
    SundrixProcess sundrix;
    for (const auto& c : cases) {
        SCOPED_TRACE(L"input " + c.input + L", size " + c.size);
        // The input is typed before the size is set. Leaving the input reads the size of the row
        // before, which is an integer in each row, so no prompt gets in the way.
        sundrix.Type(IDC_INPUT_FILE, c.input, IDC_DIVIDE_SIZE);
        sundrix.SetText(IDC_DIVIDE_SIZE, c.size);
        sundrix.Click(IDC_START);
        const MessageSeen message = sundrix.ReadMessageBox();
        EXPECT_EQ(message.text, c.text);
        EXPECT_STREQ(IconName(message.icon), c.icon);
    }
    EXPECT_FALSE(Exists(folder / L"large")) << "a refused size must not create the output folder";
    EXPECT_FALSE(Exists(folder / L"trail")) << "a folder was created under another name than the pieces use";
}

TEST(MainDialogStart, RefusesATypedOutputFolderEndingInADotOrBlankAndCreatesNothing) {
    TempFolder folder;
    SundrixProcess sundrix(Quoted(folder.MakeFile(L"disk.iso", 2 * kMiB)));
    sundrix.SetText(IDC_DIVIDE_SIZE, L"1");
    sundrix.Click(IDC_CHANGE_OUTPUT_FOLDER);
    sundrix.Settle();
    // Windows drops dots and blanks at the end of a name, so each of these would become the folder
    // "backup" while the program went on using the typed name.
    for (const std::wstring typed : {L"backup.", L"backup ", L"backup. "}) {
        SCOPED_TRACE(L"output folder \"" + typed + L"\"");
        // Leaving the field with the typed text intact matters here: the ending must reach the
        // pre-check and not be trimmed on the way.
        sundrix.Type(IDC_OUTPUT_FOLDER, folder / typed, IDC_DIVIDE_SIZE);
        sundrix.Click(IDC_START);
        const MessageSeen message = sundrix.ReadMessageBox(typed == L"backup. " ? L"output-folder-trailing-dot" : L"");
        EXPECT_EQ(message.text, L"Improper output folder name.");
        EXPECT_STREQ(IconName(message.icon), "warning");
        // Looks for the shortened name, since that is what a creation under one of the typed names
        // would have left.
        EXPECT_FALSE(Exists(folder / L"backup"));
    }
}

TEST(MainDialogStart, StopsAfterTheIntegerPromptWhenTheSizeIsNoInteger) {
    TempFolder folder;
    const std::wstring input = folder.MakeFile(L"disk.iso", 2 * kMiB);
    SundrixProcess sundrix(Quoted(input));
    // 99999999999 consists of digits but does not fit into 32 bits; it must be refused like text
    // and not cut down to some other number.
    for (const std::wstring size : {L"", L"12abc", L"99999999999", L"1 2"}) {
        SCOPED_TRACE(L"size \"" + size + L"\"");
        // The field has the focus before Start is clicked, as when a user has just typed. The
        // click takes it away, so the helper's focus check shows that the refusal brings it back.
        sundrix.ClickInto(IDC_DIVIDE_SIZE);
        sundrix.SetText(IDC_DIVIDE_SIZE, size);
        ExpectStartRefused(sundrix, kEnterInteger, IDC_DIVIDE_SIZE);
    }
    EXPECT_FALSE(Exists(folder / L"disk")) << "no pre-check may run";
}

// Blank, pasted text or a number out of range: the field's message in the
// display language (not the integer prompt, which exists in Japanese only),
// and Start stops there.
TEST(MainDialogStart, RecoveryFilesFieldTakesAWholeNumberUpToTheMostAndStopsStartOtherwise) {
    TempFolder folder;
    const std::wstring input = folder.MakeFile(L"disk.iso", 2 * kMiB);
    SundrixProcess sundrix(Quoted(input));
    sundrix.SetText(IDC_DIVIDE_SIZE, L"1");
    // 32769 is one above the most allowed. The blank is refused as well and not read as 0, so a
    // user who wants no recovery files has to say so.
    for (const std::wstring text : {L"", L"2a", L"1 2", L"99999999999", L"32769", L"-1"}) {
        SCOPED_TRACE(L"recovery files \"" + text + L"\"");
        sundrix.ClickInto(IDC_RECOVERY_COUNT);
        sundrix.SetText(IDC_RECOVERY_COUNT, text);
        ExpectStartRefused(sundrix, kRecoveryFilesRange, IDC_RECOVERY_COUNT,
                           text == L"32769" ? L"recovery-files-out-of-range" : L"");
        // The refused text stays for the user to correct; it is neither cleared nor replaced by
        // the last good number.
        EXPECT_EQ(sundrix.Text(IDC_RECOVERY_COUNT), text);
    }
    EXPECT_FALSE(Exists(folder / L"disk")) << "no pre-check may run";

    // Two is also the number of pieces of this 2 MiB input, so the highest count that the pieces
    // allow is accepted. The run shows that the refusals before it left the dialog usable.
    sundrix.SetText(IDC_RECOVERY_COUNT, L"2");
    sundrix.Click(IDC_START);
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"Finished.");
    EXPECT_TRUE(Exists(folder / L"disk\\disk.iso_2"));
    EXPECT_TRUE(Exists(folder / L"disk\\disk.par2"));
    EXPECT_EQ(sundrix.Text(IDC_RECOVERY_COUNT), L"2");
}

// More recovery files than pieces: the message names the pieces' number, as
// the console does, and nothing is created.
TEST(MainDialogStart, RecoveryFilesBeyondThePiecesAreRefusedWithTheirNumber) {
    TempFolder folder;
    // Exactly 5 MiB at 1 MB make five pieces, with no small piece at the end.
    SundrixProcess sundrix(Quoted(folder.MakeFile(L"disk.iso", 5 * kMiB)));
    sundrix.SetText(IDC_DIVIDE_SIZE, L"1");
    // 6 is the first count above the pieces. 32768 is the highest that the field itself accepts,
    // so it passes the range check and must still be stopped by the number of pieces.
    for (const std::wstring text : {L"6", L"32768"}) {
        SCOPED_TRACE(L"recovery files " + text);
        sundrix.SetText(IDC_RECOVERY_COUNT, text);
        ExpectStartRefused(sundrix, L"Input the number of recovery files from 0 to 5 (the number of pieces).",
                           IDC_RECOVERY_COUNT, text == L"6" ? L"recovery-files-beyond-the-pieces" : L"");
    }
    EXPECT_FALSE(Exists(folder / L"disk")) << "a refused job created its folder";

    sundrix.SetText(IDC_RECOVERY_COUNT, L"5");
    // Five files for five pieces are allowed. Enter is pressed in the recovery field itself, so
    // the new number must be read while the field still has the focus.
    sundrix.PressKey(IDC_RECOVERY_COUNT, VK_RETURN);
    EXPECT_EQ(sundrix.ReadMessageBox().text, L"Finished.");
    EXPECT_TRUE(Exists(folder / L"disk\\disk.par2"));
}

TEST(MainDialogHiddenButton, StaysHiddenAndDoesNothing) {
    SundrixProcess sundrix(L"C:\\d\\a.iso");
    // The button is hidden but still part of the dialog, so its click can be tried; the
    // expectations below show that neither a box nor a changed field follows.
    sundrix.Click(IDC_BROWSE_OUTPUT);
    // Gives a box that the click might open the time to appear before its absence is asserted.
    sundrix.Settle();
    EXPECT_FALSE(sundrix.HasMessageBox());
    EXPECT_FALSE(sundrix.IsVisible(IDC_BROWSE_OUTPUT));
    EXPECT_EQ(sundrix.Text(IDC_INPUT_FILE), L"C:\\d\\a.iso");
    EXPECT_EQ(sundrix.Text(IDC_OUTPUT_FOLDER), L"C:\\d\\a");
}

TEST(MainDialogExit, EndsTheProgram) {
    SundrixProcess sundrix;
    EXPECT_TRUE(sundrix.Exit());
}

TEST(MainDialogExit, EscEndsTheProgramWithoutPromptingForTheSize) {
    SundrixProcess sundrix;
    // A blank size makes the integer prompt come up as soon as the fields are read, so it would
    // reveal any reading of them on the way out.
    sundrix.SetText(IDC_DIVIDE_SIZE, L"");
    // Esc has to be pressed while the input has the focus, because leaving that field is what
    // normally reads the size. Without the focus there the test would prove nothing.
    ASSERT_TRUE(sundrix.FocusComesTo(sundrix.Control(IDC_INPUT_FILE)));
    sundrix.PressKey(IDC_INPUT_FILE, VK_ESCAPE);  // the input loses the focus as the dialog goes
    // A prompt would stand waiting for an answer that this test does not give, so the program's
    // end also shows that none came up.
    EXPECT_TRUE(sundrix.Ends());
}
