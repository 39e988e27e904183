/*
 * Examines the pieces before the join and holds them to that result when they are opened again.
 * SurveyPieces opens each piece in number order and notes its identity or its fault in a
 * PieceSurvey, which stores neighbouring faults of one kind as a run. RefuseUnusablePieces turns
 * the survey into a refusal or into the sizes, and PieceOpener compares each piece it opens with
 * the identity noted.
 */
#include "engine/join/JoinPreflight.h"

#include <algorithm>
#include <filesystem>

#include "engine/FileNameRules.h"
#include "engine/ResultCode.h"
#include "engine/join/JoinFiles.h"
#include "fileio/Links.h"
#include "fileio/NativePath.h"

namespace fs = std::filesystem;

namespace {
const auto Q = QuotedForMessage;

// The state that a failed OpenRegular of path leaves it in.
PieceState StateAfter(const std::wstring& path, const FileError& error) {
    // These cases follow RefusalToOpen, whose message is stored beside the state; change both
    // together, or state and reason will disagree.
    if (error.code == 3) return PieceState::Missing;
    if (error.code != 9) return PieceState::Unreadable;
    if (IsLink(path)) return PieceState::Link;
    std::error_code ignored;
    return fs::is_directory(fs::symlink_status(ToNativePath(path), ignored)) ? PieceState::Folder : PieceState::Special;
}
}  // namespace

PieceState PieceSurvey::StateOf(std::size_t number) const {
    for (const Fault& fault : faults_) {
        if (number >= fault.first && number < fault.first + fault.count) return fault.state;
    }
    // A number in no run counts as present, even one that was never noted.
    return PieceState::Present;
}

std::size_t PieceSurvey::FirstIn(PieceState state) const {
    for (const Fault& fault : faults_) {
        // Runs are added in rising order, so the first match has the lowest number. 0 can mean
        // none because pieces count from 1.
        if (fault.state == state) return fault.first;
    }
    return 0;
}

const std::wstring& PieceSurvey::Reason(std::size_t number) const {
    static const std::wstring none;
    for (const Fault& fault : faults_) {
        // Only the first piece of a run has its reason kept: with 4 to 6 missing, Reason(5) is
        // empty. Ask with a number from FirstIn.
        if (fault.first == number) return fault.reason;
    }
    return none;
}

void PieceSurvey::Note(std::size_t number, PieceState state, const FileIdentity& identity, std::wstring reason) {
    count_ = number;
    if (state == PieceState::Present) {
        // Growing to number leaves default entries for the faulty pieces between, so piece k stays
        // at index k - 1. A call with a lower number would cut entries off, hence the rising
        // order.
        identities_.resize(number);
        identities_.back() = identity;
        return;
    }
    // Extends the last run when number follows it directly: {4, 2} covers 4 and 5, so 6 joins it.
    // Unreadable pieces stay apart because each has its own error text.
    if (!faults_.empty() && faults_.back().state == state && faults_.back().first + faults_.back().count == number &&
        state != PieceState::Unreadable) {
        ++faults_.back().count;
        return;
    }
    faults_.push_back({number, 1, state, std::move(reason)});
}

PieceSurvey SurveyPieces(FileIO_Factory& files, const JoinPlan& plan) {
    PieceSurvey survey;
    for (std::size_t k = 1; k <= plan.pieceCount; ++k) {
        const std::wstring path = plan.PiecePath(k);
        try {
            const std::unique_ptr<FileIO_IF> piece(files.OpenRegular(path.c_str()));
            survey.Note(k, PieceState::Present, piece->Identity(), std::wstring());
        } catch (const FileError& error) {
            // The loop goes on after a fault, so the survey covers all the pieces of the plan.
            survey.Note(k, StateAfter(path, error), FileIdentity(), RefusalToOpen(L"The piece", path, error).message);
        }
    }
    survey.extraPiece = NameTaken(plan.PiecePath(plan.pieceCount + 1));
    return survey;
}

std::uint64_t RefuseUnusablePieces(const JoinPlan& plan, const PieceSurvey& survey, std::uint64_t& fullSize) {
    // The first piece that is not there as a file, then the first that can
    // not be read, as before any byte is read.
    std::size_t first = 0;
    // The lowest number among these four states wins: a link at 3 comes before a missing 5. An
    // unreadable piece 2 is reported only when none of the four occurs.
    for (PieceState state : {PieceState::Missing, PieceState::Link, PieceState::Folder, PieceState::Special}) {
        const std::size_t number = survey.FirstIn(state);
        if (number != 0 && (first == 0 || number < first)) first = number;
    }
    if (first == 0) first = survey.FirstIn(PieceState::Unreadable);
    if (first != 0) {
        const std::wstring path = plan.PiecePath(first);
        const PieceState state = survey.StateOf(first);
        if (state == PieceState::Missing) throw JoinRefusal{L"The piece " + Q(path) + L" was not found.", InputNotFound};
        if (state == PieceState::Unreadable) throw JoinRefusal{survey.Reason(first), GeneralError};
        throw JoinRefusal{survey.Reason(first), state == PieceState::Folder ? InputNotFound : UnreadableScript};
    }
    if (survey.extraPiece) {
        throw JoinRefusal{L"The piece " + Q(plan.PiecePath(plan.pieceCount + 1)) + L" lies beside the pieces, but " +
                              Q(plan.planPath) + L" names only " + std::to_wstring(plan.pieceCount) +
                              L": the plan names fewer pieces than the folder holds.",
                          UnreadableScript};
    }
    const std::size_t count = plan.pieceCount;
    std::uint64_t full = 0;
    // Takes the largest size before the last piece as the common one, so with 100, 90, 100 and 40
    // bytes piece 2 is named as the misfit. A single piece leaves full at 0, hence the test for k
    // > 1 below.
    for (std::size_t k = 1; k < count; ++k) full = std::max(full, survey.IdentityOf(k).size);
    std::uint64_t total = 0;
    for (std::size_t k = 1; k <= count; ++k) {
        const std::uint64_t size = survey.IdentityOf(k).size;
        const std::wstring lead = L"The pieces do not fit together: " + Q(plan.PiecePath(k));
        const bool last = k == count;
        if (size == 0) throw JoinRefusal{lead + L" is empty.", PiecesDoNotFit};
        if (!last && size != full) {
            throw JoinRefusal{lead + L" holds " + std::to_wstring(size) + L" bytes, not " + std::to_wstring(full) + L".",
                              PiecesDoNotFit};
        }
        if (last && k > 1 && size > full) {
            throw JoinRefusal{lead + L", the last piece, holds " + std::to_wstring(size) + L" bytes, more than the " +
                                  std::to_wstring(full) + L" of each other piece.",
                              PiecesDoNotFit};
        }
        total += size;
    }
    // Sizes 100, 100 and 40 give a fullSize of 100 and a total of 240; a lone piece is its own
    // full size. A refusal leaves fullSize untouched.
    fullSize = count > 1 ? full : total;
    return total;
}

CopySource PieceOpener::Open(std::size_t index) const {
    // The copy counts from 0, the piece names from 1.
    const std::size_t number = index + 1;
    const std::wstring path = plan_.PiecePath(number);
    std::unique_ptr<FileIO_IF> piece = OpenRegularOrRefuse(files_, L"The piece", path);
    // Compares the identity of the file just opened, not of whatever has the name by now, and does
    // so before handing it out for reading.
    if (piece->Identity() != survey_.IdentityOf(number)) {
        throw JoinRefusal{L"The piece " + Q(path) + L" was replaced or changed after it was checked; nothing of it "
                                                   L"was read. Start again.",
                          UnreadableScript};
    }
    return {std::move(piece), survey_.IdentityOf(number).size};
}
