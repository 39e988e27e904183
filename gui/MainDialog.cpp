#include "gui/MainDialog.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/LookupTable.h"
#include "engine/FileDivider.h"
#include "engine/PathRules.h"
#include "engine/ResultCode.h"
#include "fileio/NativePath.h"
#include "gui/DialogApp.h"
#include "gui/JobThread.h"
#include "gui/ProgressDialog.h"
#include "gui/QuotedPath.h"
#include "gui/framework/DataExchange.h"
#include "gui/framework/FileDialog.h"
#include "gui/framework/Resources.h"
#include "gui/resources/ResourceIds.h"

namespace {
constexpr PathRules kRules = PathRules::Native();
constexpr DWORD kBrowseBufferSize = 262;

struct ResultMessage {
    std::int32_t resultCode;
    UINT textId;
    UINT icon;
};

// The message box of each result code; the last row also answers any code
// without a row of its own.
constexpr ResultMessage kResultMessageTable[] = {
    {Success, IDS_FINISHED, MB_ICONASTERISK},
    {GeneralError, IDS_GENERAL_ERROR, MB_ICONHAND},
    {Canceled, IDS_CANCELED, MB_ICONEXCLAMATION},
    {InputNotFound, IDS_INPUT_NOT_FOUND, MB_ICONEXCLAMATION},
    {InputIsDirectory, IDS_INPUT_IS_DIRECTORY, MB_ICONEXCLAMATION},
    {InputEmpty, IDS_INPUT_EMPTY, MB_ICONEXCLAMATION},
    {NoNeedToDivide, IDS_NO_NEED_TO_DIVIDE, MB_ICONEXCLAMATION},
    {InvalidDivideSize, IDS_INVALID_DIVIDE_SIZE, MB_ICONHAND},
    {OutputExists, IDS_OUTPUT_EXISTS, MB_ICONEXCLAMATION},
    {CannotCreateFile, IDS_CANNOT_CREATE_FILE, MB_ICONHAND},
    {FilesystemError, IDS_FILESYSTEM_ERROR, MB_ICONEXCLAMATION},
    {DiskFull, IDS_DISK_FULL, MB_ICONHAND},
};

// The labels replaced from the string table when the dialog opens, in order.
constexpr std::pair<int, UINT> kLabels[] = {
    {IDC_INPUT_FILE_LABEL, IDS_INPUT_FILE_LABEL},
    {IDC_OUTPUT_FOLDER_LABEL, IDS_OUTPUT_FOLDER_LABEL},
    {IDC_CHANGE_OUTPUT_FOLDER, IDS_CHANGE_OUTPUT_FOLDER_LABEL},
    {IDC_DIVIDE_SIZE_LABEL, IDS_DIVIDE_SIZE_LABEL},
    {IDC_MAKE_CHECKSUM_FILE, IDS_MAKE_CHECKSUM_FILE_LABEL},
    {IDC_START, IDS_START_LABEL},
    {IDCANCEL, IDS_EXIT_LABEL},
    {IDC_RECOVERY_COUNT_LABEL, IDS_RECOVERY_COUNT_LABEL},
};

// Whether path names an existing folder. A query that fails counts as no:
// the path is then taken as a file, and the pre-check reports on it.
bool IsExistingFolder(const std::wstring& path) {
    std::error_code error;
    return std::filesystem::is_directory(ToNativePath(path), error);
}

// Reads the recovery files field: a whole number (between blanks) from 0 to
// the most a run takes. Returns false, leaving count alone, for anything else.
bool ReadRecoveryCount(const std::wstring& text, std::uint32_t& count) {
    int read = 0;
    if (!ParseInteger(text, read) || read < 0 || static_cast<std::uint32_t>(read) > FileDivider::kMostRecoveryFiles) {
        return false;
    }
    count = static_cast<std::uint32_t>(read);
    return true;
}

// The text of string textId with its "%1" replaced by number; empty when
// the string does not load.
std::wstring TextWithNumber(UINT textId, std::uint64_t number) {
    std::wstring text;
    LoadText(textId, text);
    const std::size_t at = text.find(L"%1");
    if (at != std::wstring::npos) text.replace(at, 2, std::to_wstring(number));
    return text;
}

// A path field: its text is read without the quotes of a pasted "Copy as path".
void PathText(DataExchange& exchange, int controlId, std::wstring& path) {
    exchange.Text(controlId, path);
    if (exchange.Saving() && !exchange.Failed()) path = WithoutQuotePair(path);
}

// Runs the checked job of app on a worker thread behind the modal progress
// dialog, and returns once the worker has ended: app.m_resultCode is then
// the run's result (GeneralError when no thread could be made). The dialog
// ends only when the worker has finished, so the join does not wait (it
// would, without dispatching a message, if the dialog could not be shown).
void RunJobWithProgress(CMFCDialogApp& app) {
    JobThread worker(app);  // joined on every way out, an exception included
    if (!worker.Started()) return;
    CProgressDlg progress(worker);
    progress.DoModal();
    worker.Join();
}
}  // namespace

const CMFCDialogDlg::CommandRoute CMFCDialogDlg::kCommandMap[] = {
    {IDC_START, BN_CLICKED, &CMFCDialogDlg::OnBnClickedStart},
    {IDC_BROWSE_INPUT, BN_CLICKED, &CMFCDialogDlg::OnBnClickedBrowseInput},
    {IDC_BROWSE_OUTPUT, BN_CLICKED, &CMFCDialogDlg::OnBnClickedBrowseOutput},
    {IDC_CHANGE_OUTPUT_FOLDER, BN_CLICKED, &CMFCDialogDlg::UpdateOutputFolder},
    {IDC_INPUT_FILE, EN_KILLFOCUS, &CMFCDialogDlg::UpdateOutputFolder},
};

CMFCDialogDlg::CMFCDialogDlg()
    : DialogBase(IDD_MAIN_DIALOG), m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_SUNDRIX))) {}

void CMFCDialogDlg::DoDataExchange(DataExchange& exchange) {
    // The size comes first: a size that is no integer stops the exchange
    // before any other field is read. The recovery files, added later, come
    // last, so that they change nothing for the fields before them.
    exchange.Text(IDC_DIVIDE_SIZE, m_divideSizeMB);
    PathText(exchange, IDC_INPUT_FILE, m_inputFile);
    exchange.Check(IDC_MAKE_CHECKSUM_FILE, m_makeChecksumFile);
    PathText(exchange, IDC_OUTPUT_FOLDER, m_outputFolder);
    exchange.Check(IDC_CHANGE_OUTPUT_FOLDER, m_changeOutputFolder);
    // Taken as text, so that no other event than Start judges it.
    exchange.Text(IDC_RECOVERY_COUNT, m_recoveryCountText);
}

bool CMFCDialogDlg::OnCommand(int controlId, int notifyCode) {
    for (const CommandRoute& route : kCommandMap) {
        if (route.controlId == controlId && route.notifyCode == notifyCode) {
            (this->*route.handler)();
            return true;
        }
    }
    return DialogBase::OnCommand(controlId, notifyCode);
}

bool CMFCDialogDlg::OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR& result) {
    switch (message) {
    case WM_PAINT:
        OnPaint();
        return true;
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        return true;
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        return true;
    default:
        return false;
    }
}

BOOL CMFCDialogDlg::OnInitDialog() {
    DialogBase::OnInitDialog();

    // The command line is the input path, whole (spaces included), without
    // the quotes around it. A folder is no input.
    m_inputFile = WithoutEnclosingQuotes(CurrentApp()->CommandLine());
    if (IsExistingFolder(m_inputFile)) m_inputFile.clear();
    UpdateData(false);
    UpdateOutputFolder();

    SendMessageW(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(Window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // The template holds the Japanese labels; the string table has them in
    // the user's language. A text that does not load leaves the label empty.
    for (const auto& [controlId, textId] : kLabels) {
        std::wstring text;
        LoadText(textId, text);
        SetDlgItemTextW(Window(), controlId, text.c_str());
    }
    return TRUE;
}

void CMFCDialogDlg::UpdateOutputFolder() {
    // The box itself says whether the field is editable, so the two agree
    // even when the fields cannot be read.
    const bool changeBoxSet = IsDlgButtonChecked(Window(), IDC_CHANGE_OUTPUT_FOLDER) == BST_CHECKED;
    EnableWindow(Item(IDC_OUTPUT_FOLDER), changeBoxSet);
    if (UpdateData(true)) {
        DeriveOutputFolder();
    } else if (!changeBoxSet) {
        // A size field that holds no integer has just been reported; writing
        // the fields of an earlier read back would throw away what the user
        // typed. The folder still follows the input shown.
        std::wstring input;
        DataExchange reader(*this, true);
        PathText(reader, IDC_INPUT_FILE, input);
        SetDlgItemTextW(Window(), IDC_OUTPUT_FOLDER, FolderFor(input).c_str());
    }
}

const std::wstring& CMFCDialogDlg::FolderFor(const std::wstring& input) {
    // Derived afresh only for a new input text: after a drop, leaving the
    // input field or pressing Start keeps the folder the drop showed.
    if (input != m_derivedFrom) {
        m_derivedFrom = input;
        m_derivedFolder = kRules.RemoveExtension(input);
    }
    return m_derivedFolder;
}

void CMFCDialogDlg::DeriveOutputFolder() {
    if (!m_changeOutputFolder) m_outputFolder = FolderFor(m_inputFile);
    UpdateData(false);
}

void CMFCDialogDlg::OnDropFiles(HDROP drop) {
    if (UpdateData(true)) {
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
            // Ask for the length first, so that a path of any length is
            // taken whole rather than cut to a different path.
            const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
            std::wstring path(length + 1, L'\0');
            path.resize(DragQueryFileW(drop, 0, path.data(), length + 1));
            if (IsExistingFolder(path)) {
                if (m_changeOutputFolder) m_outputFolder = path;
            } else {
                m_inputFile = path;
                // Twice, so that a dropped archive.tar.gz gives "archive".
                m_derivedFrom = path;
                m_derivedFolder = kRules.RemoveExtension(kRules.RemoveExtension(path));
                if (!m_changeOutputFolder) m_outputFolder = m_derivedFolder;
            }
        }
        UpdateData(false);
    }
    DragFinish(drop);
}

void CMFCDialogDlg::OnBnClickedBrowseInput() {
    wchar_t path[kBrowseBufferSize] = L"";
    ShowOpenFileDialog(Window(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST,
                       {{L"zip files", L"*.zip"}, {L"ISO files", L"*.iso"}, {L"All files", L"*.*"}}, path,
                       kBrowseBufferSize);
    // Only the input changes: the other fields are read, not overwritten
    // with what they held at the last read, so nothing typed is lost.
    if (path[0] != L'\0') SetDlgItemTextW(Window(), IDC_INPUT_FILE, path);
    UpdateOutputFolder();
}

// The button 1008 beside the output folder is in the template but never
// shown: the folder is typed, or follows the input, and no browse for it is
// offered. A click can still reach the button by its id (another program may
// send one; the GUI tests do, and use the button as their marker to settle),
// so it is routed here on purpose, to do nothing.
void CMFCDialogDlg::OnBnClickedBrowseOutput() {}

void CMFCDialogDlg::OnBnClickedStart() {
    // A size field that holds no integer has just been reported: stop, rather
    // than start a job with the values of an earlier read.
    if (!UpdateData(true)) return;
    // Enter starts without the input losing the focus, so the folder shown
    // may still be the one derived from an earlier input; for the input it
    // was derived from, it stays as shown.
    DeriveOutputFolder();
    std::uint32_t recoveryCount = 0;
    if (!ReadRecoveryCount(m_recoveryCountText, recoveryCount)) {
        RejectControlText(IDC_RECOVERY_COUNT,
                          TextWithNumber(IDS_INVALID_RECOVERY_COUNT, FileDivider::kMostRecoveryFiles));
        return;
    }

    CMFCDialogApp& app = DialogApp();
    app.m_inputFile = m_inputFile;
    app.m_outputFolder = m_outputFolder;  // what the field holds, box set or not
    app.m_divideSizeMB = m_divideSizeMB;
    app.m_makeChecksumFile = m_makeChecksumFile != FALSE;
    app.m_recoveryCount = recoveryCount;
    if (app.CheckJob()) {
        RunJobWithProgress(app);
    } else if (app.m_recoveryLimit != 0) {
        // The engine's refusal is a plain error; the user is told the limit.
        RejectControlText(IDC_RECOVERY_COUNT, TextWithNumber(IDS_TOO_MANY_RECOVERY_FILES, app.m_recoveryLimit));
        return;
    }
    ShowResultMessage(app.m_resultCode);
}

void CMFCDialogDlg::ShowResultMessage(int resultCode) {
    const ResultMessage& message = FindRowOrLast(kResultMessageTable, &ResultMessage::resultCode, resultCode);
    std::wstring text;
    if (!LoadText(message.textId, text)) return;
    MessageBoxW(Window(), text.c_str(), CurrentApp()->Name().c_str(), MB_OK | message.icon);
}

void CMFCDialogDlg::OnPaint() {
    if (!IsIconic(Window())) {
        Default();
        return;
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window(), &paint);
    SendMessageW(Window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(Window(), &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(Window(), &paint);
}

HCURSOR CMFCDialogDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
