#pragma once
// The plan stage of a join: which file names the pieces (a join script, or
// a sums file), found from what the user gave, and what it and the files
// beside it say. Reads, never writes; every refusal is a JoinRefusal.
#include <cstddef>
#include <string>

#include "engine/join/SumsFileReader.h"
#include "fileio/FileIO_IF.h"

// What a join starts from, by the name the user gave: a sums file (the
// extension "sha256", in any case), a checksum file ("md5"), a piece
// ("<destination>_<number>", what a user drops onto the program), a PAR2
// recovery file ("par2": the index or a volume), or else a join script.
enum class JoinStart { Script, SumsFile, ChecksumFile, Piece, RecoveryFile };
JoinStart JoinStartFor(const std::wstring& path);

struct JoinPlan {
    std::wstring planPath;      // the join script or the sums file that names the pieces
    bool planIsSums = false;    // planPath is a sums file
    std::wstring folder;        // planPath's folder ("" for the current one), where the pieces lie
    std::wstring destination;   // bare name of the file the pieces rebuild
    std::size_t pieceCount = 0;  // the pieces: PiecePath(1) .. PiecePath(pieceCount), in that order
    std::wstring checksumPath;  // planPath with the extension "md5"
    std::wstring sumsPath;      // planPath with the extension "sha256" (the plan itself when it is one)
    std::size_t droppedPiece = 0;  // the number of the piece the user gave, 0 for none

    // Filled by ReadPlanDigests.
    std::string expectedMd5;  // the checksum file's digest in lower-case hex, "" without one
    SumsFileContent sums;     // the sums file's digests, none without one

    // The path of piece number (from 1), in the plan's folder.
    std::wstring PiecePath(std::size_t number) const;
};

// Finds and reads the plan that path names: itself; for a piece, a
// checksum file or a recovery file, the join script "<stem>.bat" beside it, else the sums file
// "<stem>.sha256" (3 when neither is there). Refuses a missing plan (3), an
// unreadable one (1), one that Sundrix does not write (13), and a piece
// given that the plan does not name (3 for other pieces', 13 for a number
// outside it). Says on std::wcout which plan it found beside a piece.
JoinPlan ReadJoinPlan(FileIO_Factory& files, const std::wstring& path);

// Reads the checksum file and, beside a join script, the sums file into
// plan, when they are there: neither may be a link (13); a checksum file
// that holds no MD5 for the destination, or a sums file that Sundrix does not
// write or that names other pieces than the script (13); unreadable (1).
void ReadPlanDigests(FileIO_Factory& files, JoinPlan& plan);
