#pragma once
// The recovery stage of a join: the PAR2 files beside the plan
// ("<stem>.par2" and "<stem>.volFIRST+COUNT.par2", from any PAR2 client)
// rebuild pieces that are missing, of the wrong size or damaged.
//
// The files are untrusted: each is opened as the pieces are (no links, no
// FIFO) and scanned by Par2SetReader (bounded, every packet's MD5 checked);
// a set that does not name exactly the plan's pieces is ignored with a line.
// When a set is found, the join goes as follows (RecoveryJoin):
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
#include "fileio/FileIO_IF.h"
#include "hash/Hash_IF.h"
#include "recovery/Par2PacketReader.h"

struct FoundRecoverySet {
    std::wstring indexPath;                  // "<stem>.par2", named in messages
    Par2Set set;                             // sliceSize 0: none usable found
    std::vector<std::wstring> paths;         // the files scanned, by the number ScanFile got
    std::vector<FileIdentity> identities;    // as they were scanned
    std::vector<std::size_t> fileOfPiece;    // set.files index of piece k + 1 at k

    bool Found() const { return set.sliceSize != 0; }
};

// The index path for plan: its plan's path with the extension "par2".
std::wstring RecoveryIndexPath(const JoinPlan& plan);

// Scans the index and every volume beside plan; writes a line for each
// file that can not be read and each set that does not match the plan's
// pieces. Never throws but bad_alloc.
FoundRecoverySet FindRecoverySet(FileIO_Factory& files, const JoinPlan& plan);

// A join (or a verification, into a nameless scratch file) with the
// recovery files; the copy's waits are added to waits (optional). Returns
// the run's result. Throws JoinRefusal.
int RecoveryJoin(FileIO_Factory& files, Hash_Factory& hashes, const JoinPlan& plan, const PieceSurvey& survey,
                 const FoundRecoverySet& recovery, JoinOutput& output, bool verifyOnly, CopyWaits* waits);
