// Where Sundrix.exe's windows open: the main dialog in the middle of its
// monitor's work area, the progress dialog over the main dialog. Run in
// every display language (the dialogs' sizes follow the language's font),
// with screenshots of the whole screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "gui/resources/ResourceIds.h"
#include "tests/gui/SundrixDriver.h"
#include "tests/support/TempFolder.h"

namespace {
constexpr std::uint64_t kMiB = 1048576;

RECT WindowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// Whether inner's centre is within a pixel of outer's (odd sizes round).
testing::AssertionResult CentredOver(const RECT& inner, const RECT& outer) {
    const long dx = (inner.left + inner.right) - (outer.left + outer.right);
    const long dy = (inner.top + inner.bottom) - (outer.top + outer.bottom);
    if (std::labs(dx) <= 2 && std::labs(dy) <= 2) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "window at " << inner.left << "," << inner.top << " to " << inner.right << ","
                                       << inner.bottom << " is not centred over " << outer.left << "," << outer.top
                                       << " to " << outer.right << "," << outer.bottom;
}
}  // namespace

TEST(Placement, MainDialogOpensInTheMiddleOfTheWorkAreaAndTheProgressDialogOverIt) {
    SCOPED_TRACE(L"LANG language " + DisplayLanguage());
    TempFolder folder;
    SundrixProcess sundrix(L"\"" + folder.MakeFile(L"disk.iso", 4096 * kMiB, true) + L"\"");
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(sundrix.MainDialog(), MONITOR_DEFAULTTONEAREST), &monitor));
    EXPECT_TRUE(CentredOver(WindowRect(sundrix.MainDialog()), monitor.rcWork));
    sundrix.SaveScreenScreenshot(L"screen-main-dialog-" + DisplayLanguage());

    sundrix.SetText(IDC_DIVIDE_SIZE, L"64");
    sundrix.Click(IDC_START);
    HWND progress = sundrix.WaitForProgressDialog();
    sundrix.WaitForProgress(progress, 1);
    EXPECT_TRUE(CentredOver(WindowRect(progress), WindowRect(sundrix.MainDialog())));
    sundrix.SaveScreenScreenshot(L"screen-progress-dialog-" + DisplayLanguage());

    ClickButton(DialogItem(progress, IDCANCEL));
    sundrix.ReadMessageBox(L"", IDYES);
    EXPECT_EQ(sundrix.ReadMessageBox().icon, MessageIcon::Warning);  // "Canceled." in any language
}
