/*
 * Turns the results of a finished read into messages, a result code and the fate of the output.
 * SumsChecks and RecoveryChecks put either kind of per-piece check into one PieceChecks, so
 * ConcludeJoin can word its messages without knowing which it was. It publishes only where no
 * piece is damaged and no expected MD5 has failed.
 */
#include "engine/join/JoinConclusion.h"

#include <utility>

#include "engine/FileNameRules.h"
#include "engine/ResultCode.h"
#include "engine/join/JoinFiles.h"

namespace {
const auto Q = QuotedForMessage;
}  // namespace

void ReportDamagedPiece(const JoinPlan& plan, std::size_t index) {
    // index counts from 0 but PiecePath from 1: index 0 names piece 1.
    WriteJoinLine(Q(plan.PiecePath(index + 1)) +
                  L" is damaged (its SHA-256 differs from when it was written): copy this piece again.");
}

PieceChecks SumsChecks(const JoinPlan& plan, std::vector<std::size_t> damaged) {
    // Without digests wanted is false, so the empty damaged list is not taken for a match.
    return {!plan.sums.digests.empty(), std::move(damaged),
            L"SHA-256 verified: every piece matches its line in " + Q(plan.sumsPath) + L".",
            L"the sums file " + Q(plan.sumsPath), L"its SHA-256"};
}

PieceChecks RecoveryChecks(const std::wstring& indexPath) {
    return {true, {}, L"Checked: every piece matches its checksums in the recovery files (" + Q(indexPath) + L").",
            L"the recovery files " + Q(indexPath), L"its checksums in the recovery files"};
}

int ConcludeJoin(const JoinPlan& plan, JoinOutput& output, bool verifyOnly, const std::string& digest,
                 const PieceChecks& pieces) {
    for (std::size_t index : pieces.damaged) ReportDamagedPiece(plan, index);
    const bool piecesMatch = pieces.wanted && pieces.damaged.empty();
    const std::wstring& piecesMatchLine = pieces.matchLine;
    const std::string& expected = plan.expectedMd5;
    if (expected.empty()) {
        if (!pieces.damaged.empty()) return ChecksumMismatch;
        if (piecesMatch) {
            WriteJoinLine(piecesMatchLine);
            return verifyOnly ? Success : output.Publish();
        }
        // JoinWith refuses a verification that has nothing to compare with, so from there only a
        // join gets here.
        const int result = output.Publish();
        WriteJoinLine(L"No checksum file (" + Q(plan.checksumPath) + L"): nothing was verified.");
        // A failed publish keeps its own result rather than JoinedUnverified.
        return result == Success ? JoinedUnverified : result;
    }
    // Must come before the comparison, where an empty digest would pass for a mismatch.
    if (digest.empty()) {
        WriteJoinLine(L"MD5 could not be computed; nothing was verified.");
        return GeneralError;
    }
    const std::wstring wideDigest(digest.begin(), digest.end());
    const std::wstring disagree = L"The checksum file " + Q(plan.checksumPath) + L" and " + pieces.against + L" disagree: ";
    if (digest == expected) {
        WriteJoinLine(L"MD5 verified: " + wideDigest + L" (" + Q(plan.checksumPath) + L")");
        // A matching MD5 does not outweigh a damaged piece: this returns before Publish.
        if (!pieces.damaged.empty()) {
            WriteJoinLine(disagree + L"the MD5 matches, but not every piece " + pieces.pieceCheck + L".");
            return ChecksumMismatch;
        }
        if (piecesMatch) WriteJoinLine(piecesMatchLine);
        return verifyOnly ? Success : output.Publish();
    }
    WriteJoinLine(L"MD5 mismatch: the pieces give " + wideDigest + L", " + Q(plan.checksumPath) + L" holds " +
                  std::wstring(expected.begin(), expected.end()) + L".");
    if (piecesMatch) WriteJoinLine(disagree + L"every piece matches " + pieces.pieceCheck + L", but the MD5 does not.");
    // Only an MD5 mismatch keeps the data; the returns for damaged pieces above neither publish
    // nor keep it.
    if (!verifyOnly) output.KeepAsMismatch();
    return ChecksumMismatch;
}
