#pragma once
// The dialog program's job record: one divide request as the main dialog
// hands it over at Start, and the result code of its last pre-check or run.
// Nothing here needs a window, so the pre-check and the run are tested on
// every platform.
#include <cstdint>
#include <string>

class FileDivider;
class FileIO_Factory;

class DivideJob {
public:
    std::int32_t m_resultCode = 1;  // GeneralError until a pre-check has run
    std::wstring m_outputFolder;    // empty: the engine's default folder
    std::wstring m_inputFile;
    std::int32_t m_divideSizeMB = 512;
    bool m_makeChecksumFile = false;
    std::uint32_t m_recoveryCount = 0;  // recovery files to write beside the pieces; 0: none
    // Set by the pre-check when it refused m_recoveryCount for being more
    // than the pieces: their number, which the dialog names (the engine's
    // result is only GeneralError). 0 for every other outcome.
    std::uint64_t m_recoveryLimit = 0;
    // The files the run goes through; null: the platform's. Tests bring
    // slow or failing ones.
    FileIO_Factory* m_files = nullptr;

    // The pre-check: asks the engine to validate the job and plan it, which
    // creates the output folder, and to confirm that no output exists yet.
    // Sets m_resultCode in every case (any failure of the engine that is not
    // a result of its own, a failed file-system query say, is GeneralError)
    // and m_recoveryLimit, and returns whether it is Success. Never throws.
    bool CheckJob();

    // Runs the job with the engine and sets m_resultCode. Never throws. The
    // dialog program calls it on the run's worker thread (JobThread).
    void RunJob();

    // RunJob on the given divider, which then holds what the job handed it.
    void RunJobOn(FileDivider& divider);

    // The divide size in bytes: m_divideSizeMB widened with its sign and
    // shifted left by 20 bits, so a negative size becomes a byte count larger
    // than any file.
    std::uint64_t DivideSizeBytes() const;
};
