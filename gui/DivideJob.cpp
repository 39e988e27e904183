#include "gui/DivideJob.h"

#include "base/Errors.h"
#include "engine/FileDivider.h"
#include "engine/ResultCode.h"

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
    m_resultCode = ResultOf([this] {
        FileDivider divider;  // serves this check only
        divider.recoveryCount = m_recoveryCount;  // the recovery files are planned outputs too
        const int prepared = divider.Prepare(m_inputFile.c_str(), m_outputFolder.c_str(), DivideSizeBytes());
        return prepared == Success ? divider.CheckOutputs() : prepared;
    });
    return m_resultCode == Success;
}

void DivideJob::RunJob() {
    FileDivider divider;  // a plan of its own, never the pre-check's
    RunJobOn(divider);
}

void DivideJob::RunJobOn(FileDivider& divider) {
    m_resultCode = ResultOf([&] {
        return divider.Divide(m_inputFile.c_str(), m_outputFolder.c_str(), DivideSizeBytes(), m_makeChecksumFile,
                              m_recoveryCount);
    });
}
