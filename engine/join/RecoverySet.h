#pragma once
// Finding the PAR2 recovery files beside a plan ("<stem>.par2" and
// "<stem>.volFIRST+COUNT.par2", from any PAR2 client) and the sets they
// hold. The files are untrusted: each is opened as the pieces are (no
// links, no FIFO) and scanned by Par2SetReader (bounded, every packet's MD5
// checked); a set that does not name exactly the plan's pieces, with the
// sizes a divide cuts, is left out with a line.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/join/JoinPlan.h"
#include "fileio/FileIO_IF.h"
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
// pieces. Returns every set whose files are exactly the plan's pieces, in
// the order their first packets were found (each with the files scanned).
// Never throws but bad_alloc.
std::vector<FoundRecoverySet> FindRecoverySets(FileIO_Factory& files, const JoinPlan& plan);
