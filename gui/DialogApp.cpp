#include "gui/DialogApp.h"

#include <commctrl.h>

#include "gui/MainDialog.h"

namespace {
CMFCDialogApp theApp;
}  // namespace

BOOL CMFCDialogApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};  // includes the progress bar
    InitCommonControlsEx(&controls);

    // Nothing is kept between runs, so no registry key is ever named.
    OutputDebugStringW(L"> Start\n");
    {
        CMFCDialogDlg dialog;
        SetMainWindow(&dialog);
        dialog.DoModal();
        SetMainWindow(nullptr);
    }
    OutputDebugStringW(L"> End\n");
    return FALSE;
}

CMFCDialogApp& DialogApp() { return dynamic_cast<CMFCDialogApp&>(*CurrentApp()); }
