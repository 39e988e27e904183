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

// What the per-piece checks found.
struct PieceChecks {
    bool wanted = false;                // every piece was checked
    std::vector<std::size_t> damaged;   // the damaged pieces (from 0), in order
    std::wstring matchLine;             // said when every piece matched
};

// The per-piece checks against the sums file: its "SHA-256 verified" line.
std::wstring SumsMatchLine(const JoinPlan& plan);

// digest: the data's MD5 in hex when the plan has one to compare with, ""
// when it could not be computed. Returns the run's result.
int ConcludeJoin(const JoinPlan& plan, JoinOutput& output, bool verifyOnly, const std::string& digest,
                 const PieceChecks& pieces);
