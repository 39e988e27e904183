#include "gui/DivideJob.h"

#include "base/Errors.h"
#include "engine/FileDivider.h"
#include "engine/ResultCode.h"
#include "engine/RunGuard.h"

namespace {
// The result code of an engine call: its return value, the code of a
// SundrixError it raised, or GeneralError for any other exception.
template <class EngineCall>
std::int32_t ResultOf(EngineCall call) {
    try {
        return call();
    } catch (const SundrixError& error) {
        return error.code;
    } catch (...) {
        return GeneralError;
    }
}
}  // namespace

std::uint64_t DivideJob::DivideSizeBytes() const {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(m_divideSizeMB)) << 20;
}

bool DivideJob::CheckJob() {
    FileDivider divider;  // serves this check only
    divider.recoveryCount = m_recoveryCount;  // the recovery files are planned outputs too
    m_resultCode = ResultOf([&] {
        const int prepared = divider.Prepare(m_inputFile.c_str(), m_outputFolder.c_str(), DivideSizeBytes());
        return prepared == Success ? divider.CheckOutputs() : prepared;
    });
    // A plan that failed once the input was open and its size known may
    // have failed on the recovery files outnumbering the pieces.
    m_recoveryLimit = 0;
    if (m_resultCode == GeneralError && divider.input != nullptr && DivideSizeBytes() != 0) {
        const std::uint64_t size = DivideSizeBytes();
        const std::uint64_t pieces = divider.inputSize / size + (divider.inputSize % size != 0);
        if (m_recoveryCount > pieces) m_recoveryLimit = pieces;
    }
    return m_resultCode == Success;
}

void DivideJob::RunJob() {
    FileDivider divider;  // a plan of its own, never the pre-check's
    RunJobOn(divider);
}

void DivideJob::RunJobOn(FileDivider& divider) {
    // What FileDivider::Divide does, with the job's own files when it has them.
    m_resultCode = ResultOf([&] {
        return RunOnPlatform([&](FileIO_Factory& platformFiles, Hash_Factory& hashes) {
            return divider.DivideWith(m_files != nullptr ? *m_files : platformFiles, hashes, m_inputFile.c_str(),
                                      m_outputFolder.c_str(), DivideSizeBytes(), m_makeChecksumFile, m_recoveryCount);
        });
    });
}
