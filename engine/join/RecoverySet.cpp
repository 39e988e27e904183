/*
 * Gathers the recovery files beside a plan and keeps the sets in them that fit its pieces. The
 * index and its volumes all pass through one reader before its sets are asked for, so a set may be
 * spread over several files. The number a file gets at its scan ties the rest together: it indexes
 * the paths, the identities and the scans, and marks the slices that came from that file. Sets are
 * then held against the plan, first by name and then by size, and one that fails costs a line, not
 * the search.
 */
#include "engine/join/RecoverySet.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/FileNameRules.h"
#include "engine/PathRules.h"
#include "engine/join/JoinFiles.h"
#include "fileio/NativePath.h"
#include "fileio/TextConversion.h"
#include "recovery/Par2Layout.h"

namespace fs = std::filesystem;

namespace {
constexpr PathRules kRules = PathRules::Native();
const auto Q = QuotedForMessage;

// Opens a recovery file; null (with a line) when it can not be.
std::unique_ptr<FileIO_IF> OpenRecoveryFile(FileIO_Factory& files, const std::wstring& path) {
    // A file that does not open costs only itself: the caller skips the null and goes on. Errors
    // of other types pass through.
    try {
        return std::unique_ptr<FileIO_IF>(files.OpenRegular(path.c_str()));
    } catch (const FileError& error) {
        WriteJoinLine(RefusalToOpen(L"The recovery file", path, error).message + L" It is not used.");
        return nullptr;
    }
}

// The volumes beside the index, by name, sorted.
std::vector<std::wstring> VolumesBeside(const std::wstring& folder, const std::wstring& stem) {
    std::vector<std::wstring> volumes;
    std::error_code error;
    // An empty folder is listed as the current directory, while the paths returned are still
    // joined to the folder as the plan gives it.
    const fs::path native = ToNativePath(folder.empty() ? std::wstring(L".") : folder);
    // A folder that can not be listed ends the loop without throwing, and the volumes found up to
    // then are kept.
    for (fs::directory_iterator it(native, error), end; !error && it != end; it.increment(error)) {
        const std::wstring name = FromNativePath(it->path().filename());
        if (IsRecoveryVolumeName(name, stem)) volumes.push_back(kRules.Join(folder, name));
    }
    // A directory lists its entries in no set order; sorting keeps the file numbers and the order
    // of messages the same from run to run.
    std::sort(volumes.begin(), volumes.end());
    return volumes;
}

// Whether the set's files have the sizes the divider cuts: none empty,
// every one but the last as large as the first, the last no larger.
bool SizesAsCut(const Par2Set& set, const std::vector<std::size_t>& fileOfPiece) {
    // Needs at least one piece, which the caller's check of pieceCount ensures. Lengths 100, 100,
    // 40 pass; 100, 40, 100 fail at the second piece and 100, 100, 120 at the last. A single piece
    // is its own full size, so only an empty one fails.
    const std::uint64_t full = set.files[fileOfPiece[0]].length;
    for (std::size_t k = 0; k < fileOfPiece.size(); ++k) {
        const std::uint64_t length = set.files[fileOfPiece[k]].length;
        if (length == 0 || length > full || (k + 1 < fileOfPiece.size() && length != full)) return false;
    }
    return true;
}

// A line for each recovery file that is not all whole packets, with how
// many of its recovery slices the sets that match the pieces can use.
void ReportDamagedFiles(const std::vector<std::wstring>& paths, const std::vector<Par2FileScan>& scans,
                        const std::vector<Par2SetReading>& readings, const std::vector<std::string>& names) {
    for (std::size_t file = 0; file < scans.size(); ++file) {
        const Par2FileScan& scan = scans[file];
        if (scan.Whole()) continue;
        std::size_t usable = 0;
        for (const Par2SetReading& reading : readings) {
            if (!SetMismatch(reading, names).empty()) continue;
            // Adds one for each slice whose file number is this scan's place in the list.
            for (const Par2RecoverySlice& slice : reading.set.recovery) usable += slice.file == file;
        }
        const std::wstring what = scan.cutShort ? L" was read only in part: its packets overlap more than a scan of twice its size reads."
                                                : L" is cut short or damaged: " + std::to_wstring(scan.bytesInNoPacket) +
                                                      L" of its bytes are in no whole packet.";
        WriteJoinLine(L"The recovery file " + Q(paths[file]) + what + L" " + std::to_wstring(usable) +
                      (usable == 1 ? L" recovery slice" : L" recovery slices") + L" in it can be used.");
    }
}
}  // namespace

std::wstring RecoveryIndexPath(const JoinPlan& plan) { return kRules.ReplaceExtension(plan.planPath, L"par2"); }

std::vector<FoundRecoverySet> FindRecoverySets(FileIO_Factory& files, const JoinPlan& plan) {
    std::vector<FoundRecoverySet> matching;
    FoundRecoverySet found;
    found.indexPath = RecoveryIndexPath(plan);
    // With no pieces, SizesAsCut would have no first piece to read. Above the limit no set can
    // fit, as each piece that is not empty takes at least one input slice.
    if (plan.pieceCount == 0 || plan.pieceCount > kLargestInputSliceCount) return matching;
    const std::wstring indexName = kRules.FileName(found.indexPath);
    const std::wstring stem = indexName.substr(0, indexName.size() - 5);  // without ".par2"
    std::vector<std::wstring> candidates;
    // A missing index gets no line and does not end the search: volumes alone are enough to go on.
    if (NameTaken(found.indexPath)) candidates.push_back(found.indexPath);
    for (const std::wstring& volume : VolumesBeside(plan.folder, stem)) candidates.push_back(volume);
    if (candidates.empty()) return matching;

    Par2SetReader reader;
    std::vector<Par2FileScan> scans;  // by the number ScanFile got
    for (const std::wstring& path : candidates) {
        const std::unique_ptr<FileIO_IF> file = OpenRecoveryFile(files, path);
        if (!file) continue;
        try {
            // Asked for before any list grows: if it throws, paths, identities and scans keep
            // equal lengths and the next file gets this number.
            const FileIdentity identity = file->Identity();
            const std::size_t number = found.paths.size();
            found.paths.push_back(path);
            found.identities.push_back(identity);
            scans.emplace_back();  // stays whole when the read fails: that has its own line
            scans.back() = reader.ScanFile(number, identity.size, [&](std::uint64_t offset, unsigned char* buffer, std::size_t count) {
                file->ReadAt(buffer, static_cast<std::uint32_t>(count), offset);
            });
        } catch (const FileError& error) {
            WriteJoinLine(L"The recovery file " + Q(path) + L" can not be read: " + AnsiToWide(error.what()) +
                          L" It is not used.");
        }
    }
    // UTF-8, to compare with the names in the sets; piece k stands at k - 1.
    std::vector<std::string> names;
    for (std::size_t k = 1; k <= plan.pieceCount; ++k) names.push_back(WideToUtf8(kRules.FileName(plan.PiecePath(k))));
    const std::vector<Par2SetReading> readings = reader.Sets();
    ReportDamagedFiles(found.paths, scans, readings, names);
    for (const Par2SetReading& reading : readings) {
        const std::string mismatch = SetMismatch(reading, names);
        if (!mismatch.empty()) {
            std::wstring why;
            Utf8ToWide(mismatch, why);
            WriteJoinLine(L"A recovery set beside " + Q(plan.planPath) + L" is not used: " + EscapedForMessage(why));
            continue;
        }
        std::vector<std::size_t> fileOfPiece(plan.pieceCount);
        for (std::size_t f = 0; f < reading.set.files.size(); ++f) {
            // The names matched above, so the search finds each one; a miss would write past the
            // end of fileOfPiece. If the set lists pieces 3, 1, 2 in that order, fileOfPiece
            // becomes 1, 2, 0.
            const auto at = std::find(names.begin(), names.end(), reading.set.files[f].name);
            fileOfPiece[static_cast<std::size_t>(at - names.begin())] = f;
        }
        if (!SizesAsCut(reading.set, fileOfPiece)) {
            WriteJoinLine(L"A recovery set beside " + Q(plan.planPath) +
                          L" is not used: its pieces' sizes are not those of a divide.");
            continue;
        }
        // Each match carries the full lists of scanned files, not just its own, so that the file
        // numbers in its slices stay valid indexes.
        FoundRecoverySet match = found;
        match.set = reading.set;
        match.fileOfPiece = std::move(fileOfPiece);
        matching.push_back(std::move(match));
    }
    return matching;
}
