#pragma once
// The conclusion of a join, once every piece was read: the verification's
// outcome said and the data's name given by it. A verification names every
// damaged piece first, then gives the MD5's outcome; a checksum file and a
// sums file that disagree are said to. Only verified data (the MD5, or
// every piece's SHA-256) ends with Success; a join with neither file
// publishes the data and ends with JoinedUnverified.
#include <string>

#include "engine/Checksum.h"
#include "engine/JoinOutput.h"
#include "engine/JoinPlan.h"
#include "engine/PieceVerifier.h"

// Says that piece index (from 0) is damaged.
void ReportDamagedPiece(const JoinPlan& plan, std::size_t index);

// Returns the run's result.
int ConcludeJoin(const JoinPlan& plan, JoinOutput& output, bool verifyOnly, Checksum& checksum,
                 const PieceVerifier& pieces);
