#pragma once
// Sundrix.exe's application object: runs the main dialog and carries the
// job record (DivideJob) that the main dialog fills at each Start.
#include "gui/DivideJob.h"
#include "gui/framework/AppBase.h"

class CMFCDialogApp : public AppBase, public DivideJob {
public:
    // Runs the main dialog until the user closes it, between the debugger
    // lines "> Start" and "> End". Returns FALSE: the process then ends.
    BOOL InitInstance() override;
};

// The running program's application object.
CMFCDialogApp& DialogApp();
