#pragma once
// The main dialog of Sundrix.exe: the user names the input file (typed,
// picked, dropped or from the command line), sees or sets the output
// folder, the divide size in MB, the checksum option and the number of
// recovery files, and starts the job.
// Every outcome is reported by one message box.
#include <string>

#include "gui/framework/DialogBase.h"

#include <shellapi.h>  // HDROP

class CMFCDialogDlg : public DialogBase {
public:
    // The dialog of template 102 with the default fields: size 512 MB,
    // both boxes clear, empty paths, no recovery files.
    CMFCDialogDlg();

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(DataExchange& exchange) override;
    bool OnCommand(int controlId, int notifyCode) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    // Enables the output folder edit exactly when the change box is set,
    // reads the fields and derives the output folder (DeriveOutputFolder);
    // when the size field holds no integer, only the output folder field
    // changes, to the folder of the input shown.
    void UpdateOutputFolder();

    // With the fields just read: unless the change box is set, the output
    // folder becomes FolderFor the input. Then shows the fields.
    void DeriveOutputFolder();

    // The output folder derived for input: the folder last derived when the
    // input has not changed since (a drop's, say), else the input with its
    // extension removed once.
    const std::wstring& FolderFor(const std::wstring& input);

    // Takes the first dropped item: a folder becomes the output folder when
    // the change box is set; anything else becomes the input file. Releases drop.
    void OnDropFiles(HDROP drop);
    // Lets the user pick the input file in the open-file dialog; the input
    // (when one was picked) and the derived folder change, nothing else.
    void OnBnClickedBrowseInput();
    void OnBnClickedBrowseOutput();

    // Reads the fields; when they are readable and the recovery files field
    // holds a whole number in range, derives the output folder
    // (DeriveOutputFolder), hands them to the job record, pre-checks the job,
    // runs it if that passed (on a worker thread behind the progress dialog,
    // joined once it has ended) and reports the result. Recovery files that
    // outnumber the pieces are reported with the pieces' number.
    void OnBnClickedStart();

    void OnPaint();
    HCURSOR OnQueryDragIcon();

    // Shows the message box of resultCode, if its text can be loaded.
    void ShowResultMessage(int resultCode);

    // Which handler a command notification goes to.
    struct CommandRoute {
        int controlId;
        int notifyCode;
        void (CMFCDialogDlg::*handler)();
    };
    static const CommandRoute kCommandMap[];

    HICON m_hIcon;
    // The input text the output folder was last derived from, and what it
    // gave: a folder shown is the folder used while the input stays the same.
    std::wstring m_derivedFrom;
    std::wstring m_derivedFolder;
    std::wstring m_outputFolder;
    std::wstring m_inputFile;
    int m_divideSizeMB = 512;
    BOOL m_makeChecksumFile = FALSE;
    BOOL m_changeOutputFolder = FALSE;
    std::wstring m_recoveryCountText = L"0";  // judged at Start; 0: no recovery files
};
