#pragma once
// The preflight stage of a join: the state of every piece the plan names,
// as the folder holds it now, taken before anything is written. Each piece
// is opened (never through a link, never waiting on a FIFO), its identity
// and size noted and closed again, so that no more than one is open at a
// time however many there are; the copy later opens each again and reads it
// only when it is still the file seen here (PieceOpener).
//
// The survey only records: RefuseUnusablePieces then decides, with today's
// rules, whether the join can go on, so that a later stage (rebuilding
// missing or damaged pieces) can decide otherwise.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/CopyPipeline.h"
#include "engine/join/JoinPlan.h"
#include "fileio/FileIO_IF.h"

enum class PieceState : std::uint8_t {
    Present,     // a regular file of the plan's folder, opened and closed again
    Missing,     // nothing has its name
    Link,        // a link (on Windows, any reparse point), not followed
    Folder,      // a folder
    Special,     // a FIFO, device or socket, not opened for reading
    Unreadable,  // there, but it can not be opened
};

// What the survey found: per piece its state and, when present, its identity
// and size. Pieces in a row with one fault are held as one run, so that a
// plan of millions of missing pieces costs little memory.
class PieceSurvey {
public:
    std::size_t PieceCount() const { return count_; }
    // The state of piece number (from 1).
    PieceState StateOf(std::size_t number) const;
    // The identity of present piece number (from 1).
    const FileIdentity& IdentityOf(std::size_t number) const { return identities_.at(number - 1); }
    // The first piece (from 1) in state, 0 for none; its reason when
    // Unreadable.
    std::size_t FirstIn(PieceState state) const;
    const std::wstring& Reason(std::size_t number) const;
    // True when a piece numbered pieceCount + 1 lies beside the pieces.
    bool extraPiece = false;

private:
    friend PieceSurvey SurveyPieces(FileIO_Factory& files, const JoinPlan& plan);
    struct Fault {
        std::size_t first, count;  // pieces first .. first + count - 1 (from 1)
        PieceState state;
        std::wstring reason;  // of the first, when Unreadable
    };
    void Note(std::size_t number, PieceState state, const FileIdentity& identity, std::wstring reason);

    std::size_t count_ = 0;
    std::vector<FileIdentity> identities_;  // of piece k + 1 at k, up to the last present one
    std::vector<Fault> faults_;             // in order
};

// Surveys every piece of plan, and looks for a piece past its last. Never
// throws but bad_alloc.
PieceSurvey SurveyPieces(FileIO_Factory& files, const JoinPlan& plan);

// Today's rules: every piece present (the first that is not: 3 missing or a
// folder, 13 a link or device, 1 unreadable), no piece past the plan's last
// (13), and their sizes as the divider cuts (14: every piece but the last as
// large as the largest of them, the last no larger, none empty). Returns
// the pieces' total size; the size of every piece but the last into
// fullSize. Throws JoinRefusal.
std::uint64_t RefuseUnusablePieces(const JoinPlan& plan, const PieceSurvey& survey, std::uint64_t& fullSize);

// Opens the pieces for the copy, one at a time: each must still be the file
// the survey saw (device, file number and size), else the copy stops with
// a JoinRefusal (13).
class PieceOpener {
public:
    PieceOpener(FileIO_Factory& files, const JoinPlan& plan, const PieceSurvey& survey)
        : files_(files), plan_(plan), survey_(survey) {}
    // Opens piece index + 1 for reading, with the size the survey saw.
    // Throws JoinRefusal.
    CopySource Open(std::size_t index) const;

private:
    FileIO_Factory& files_;
    const JoinPlan& plan_;
    const PieceSurvey& survey_;
};
