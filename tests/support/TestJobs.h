#pragma once
// The dialog's job record as the tests fill it.
#include <cstdint>
#include <string>

#include "gui/DivideJob.h"

// A job for input in pieces of sizeMB, into output ("" for the default
// folder), with a checksum file when makeChecksum.
inline DivideJob Job(const std::wstring& input, std::int32_t sizeMB, const std::wstring& output = L"",
                     bool makeChecksum = false) {
    DivideJob job;
    job.m_inputFile = input;
    job.m_outputFolder = output;
    job.m_divideSizeMB = sizeMB;
    job.m_makeChecksumFile = makeChecksum;
    return job;
}
