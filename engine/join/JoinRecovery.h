#pragma once
// The recovery stage of a join: a set of PAR2 files beside the plan
// (RecoverySet.h) rebuilds pieces that are missing, of the wrong size or
// damaged. The join goes as follows (RecoveryJoin):
//
//   copy    every usable piece is copied to its offset as today, checked on
//           the copier (its SHA-256 against the sums file, else its PAR2
//           checksums); an unusable piece's range is filled with zeros. The
//           whole-file MD5 is taken on the calling thread, its state kept at
//           every piece boundary;
//   repair  the missing and damaged pieces' slices are solved for, then
//           rebuilt band by band over the slice offsets (ReedSolomon.h):
//           the chosen recovery slices are read from their volumes (opened
//           again, identity checked, their packet MD5 checked as the bands
//           come in order), the present slices read back from our own
//           output, and the rebuilt bands written into the holes;
//   check   each rebuilt piece is read back and checked against its PAR2
//           checksums and its sums line; the MD5 resumes from the first
//           rebuilt piece's boundary to the end.
//
// Memory: r + 2 bands of at most 1 MiB (r the slices rebuilt). Open files:
// the output, one piece at a time, and the volumes that hold the chosen
// recovery slices (at most kLargestRepairCount; in practice a few).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CopyPipeline.h"
#include "engine/join/JoinOutput.h"
#include "engine/join/JoinPlan.h"
#include "engine/join/JoinPreflight.h"
#include "engine/join/RecoverySet.h"
#include "fileio/FileIO_IF.h"
#include "hash/Hash_IF.h"

// A join (or a verification, into a nameless scratch file) with the
// recovery files; the copy's waits are added to waits (optional). Returns
// the run's result. Throws JoinRefusal.
int RecoveryJoin(FileIO_Factory& files, Hash_Factory& hashes, const JoinPlan& plan, const PieceSurvey& survey,
                 const FoundRecoverySet& recovery, JoinOutput& output, bool verifyOnly, CopyWaits* waits);
