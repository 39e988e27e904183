#pragma once
// How a divide's pieces map onto a PAR2 set, and the names of its files.
//
// Slices: a piece of at most 1 GiB is one slice, the piece size rounded up
// to a multiple of 4. A larger piece is cut in k equal slices, k the
// smallest count from ceil(piece / 1 GiB) up whose slices are whole
// multiples of 4 bytes (4k divides the piece size); for a piece of whole
// MiB that is at most the next power of two, so a 4095 MiB piece is 4
// slices of 1023.75 MiB. A piece size with no such k below the input slice
// limit takes k = ceil(piece / 1 GiB) and slices of ceil(piece / k) rounded
// up to 4, the last slice of each piece zero-padded. Every file of a PAR2
// set starts at a slice boundary, so the short last piece is simply fewer
// slices, its last one zero-padded.
//
// Files: the index "<stem>.par2" and the volumes "<stem>.volFIRST+COUNT.par2",
// volume v holding the recovery slices with exponents FIRST = v * COUNT to
// FIRST + COUNT - 1, COUNT being the slices of one piece. As par2cmdline
// names them: FIRST zero-padded to the digits of the total count of
// recovery slices, COUNT to the digits of COUNT.
//
// A volume as the divider writes it: its COUNT RecvSlic packets first, the
// packet j at j * (68 + slice size), so that the data of each lies at a
// fixed offset while it is accumulated, then the critical packets.
#include <cstdint>
#include <string>

#include "recovery/Par2Packets.h"

constexpr std::uint64_t kLargestSlice = 1ull << 30;  // what every client accepts
constexpr std::uint32_t kLargestInputSliceCount = 32768;
constexpr std::uint32_t kLargestRecoverySliceCount = 65535;

// The slice size for pieces of pieceSize bytes (> 0), as above.
std::uint64_t SliceSizeForPiece(std::uint64_t pieceSize);
// The slices of a file of length bytes cut in slices of sliceSize.
std::uint64_t SliceCount(std::uint64_t length, std::uint64_t sliceSize);
// The input slices of a divide of inputSize bytes in pieces of pieceSize:
// more than kLargestInputSliceCount is refused before anything is written.
std::uint64_t InputSliceCountOfDivide(std::uint64_t inputSize, std::uint64_t pieceSize);

// "<stem>.par2".
std::wstring IndexFileName(const std::wstring& stem);
// The name of volume (from 0) of volumeCount volumes of slicesPerVolume
// recovery slices each.
std::wstring RecoveryVolumeName(const std::wstring& stem, std::uint32_t volume, std::uint32_t slicesPerVolume,
                                std::uint32_t volumeCount);
// Whether name is "<stem>.vol<digits>+<digits>.par2" or with "-" for "+"
// (earlier clients), "vol" and "par2" in any case: a volume to look into.
bool IsRecoveryVolumeName(const std::wstring& name, const std::wstring& stem);
// Where in its volume the data of the volume's recovery slice j lies.
std::uint64_t RecoveryDataOffset(std::uint32_t j, std::uint64_t sliceSize);
