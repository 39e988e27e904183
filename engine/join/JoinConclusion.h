#pragma once
// The conclusion of a join, once every piece was read: the verification's
// outcome said and the data's name given by it. A verification names every
// damaged piece first, then gives the MD5's outcome; a checksum file and a
// sums file that disagree are said to. Only verified data (the MD5, or
// every piece's SHA-256) ends with Success; a join with neither file
// publishes the data and ends with JoinedUnverified.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/join/JoinOutput.h"
#include "engine/join/JoinPlan.h"

// Says that piece index (from 0) is damaged.
void ReportDamagedPiece(const JoinPlan& plan, std::size_t index);

// What the per-piece checks found, and what they compared with (named when
// they and the checksum file disagree).
struct PieceChecks {
    bool wanted = false;                // every piece was checked
    std::vector<std::size_t> damaged;   // the damaged pieces (from 0), in order
    std::wstring matchLine;             // said when every piece matched
    std::wstring against;               // "the sums file "d/x.sha256""
    std::wstring pieceCheck;            // what each piece matched: "its SHA-256"
};

// The per-piece checks against the sums file, with its "SHA-256 verified" line.
PieceChecks SumsChecks(const JoinPlan& plan, std::vector<std::size_t> damaged = {});
// The per-piece checks against the recovery files of indexPath.
PieceChecks RecoveryChecks(const std::wstring& indexPath);

// digest: the data's MD5 in hex when the plan has one to compare with, ""
// when it could not be computed. Returns the run's result.
int ConcludeJoin(const JoinPlan& plan, JoinOutput& output, bool verifyOnly, const std::string& digest,
                 const PieceChecks& pieces);
