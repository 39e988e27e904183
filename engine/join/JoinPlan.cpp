/*
 * Works out from one given path which file names the pieces, then reads that file and the digests
 * beside it. ReadJoinPlan sorts the path by its name, looks for the plan next to a piece, checksum
 * or recovery file, and feeds what it finds to a reader in parts. ReadPlanDigests comes second,
 * because it relies on the destination, piece count and neighbouring paths that the first step
 * sets. A refusal leaves either function as an exception, so a plan that ReadJoinPlan returns has
 * passed its checks.
 */
#include "engine/join/JoinPlan.h"

#include <filesystem>
#include <memory>

#include "engine/Checksum.h"
#include "engine/FileNameRules.h"
#include "engine/PathRules.h"
#include "engine/PieceNames.h"
#include "engine/ResultCode.h"
#include "engine/join/JoinFiles.h"
#include "engine/join/JoinScriptReader.h"
#include "fileio/NativePath.h"
#include "fileio/TextConversion.h"
#include "recovery/Par2Layout.h"

namespace fs = std::filesystem;

namespace {
constexpr PathRules kRules = PathRules::Native();
const auto Q = QuotedForMessage;
// Far more than any checksum file: 32 digits and a name.
constexpr std::size_t kLargestChecksumFile = 65536;

// The extension of path in lower case, "" without one.
std::wstring LowerExtension(const std::wstring& path) {
    const std::wstring name = kRules.FileName(path);
    // The dot is looked for in the bare name, so one in a folder's name does not count:
    // "my.dir/film" has no extension.
    const std::size_t dot = kRules.ExtensionPos(name);
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
    // Maps the ASCII letters alone, so the result does not depend on the locale: "SHA256" and
    // "sha256" compare equal in JoinStartFor.
    for (wchar_t& c : extension) c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    return extension;
}

// The plan beside a piece or checksum file given: the join script of stem,
// else its sums file.
void FindPlanBeside(JoinPlan& plan, const std::wstring& given, const std::wstring& stem, const std::wstring& what) {
    // The last extension of stem is swapped, not added to: for the piece "film.mkv_001" stem ends
    // in "film.mkv" and the script looked for is "film.bat".
    const std::wstring script = kRules.ReplaceExtension(stem, L"bat");
    const std::wstring sums = kRules.ReplaceExtension(stem, L"sha256");
    // The script wins when both are there. A folder or a dead link under its name ends the search
    // too, and OpenPlanFile then refuses it.
    if (NameTaken(script)) {
        plan.planPath = script;
    } else if (NameTaken(sums)) {
        plan.planPath = sums;
        // Must be set here: the caller derived planIsSums from the name the user gave, and it is
        // still false at this point.
        plan.planIsSums = true;
    } else {
        throw JoinRefusal{Q(given) + L" is " + what + L", but neither its join script " + Q(script) +
                              L" nor its sums file " + Q(sums) + L" lies beside it: put one of them in the pieces' folder.",
                          InputNotFound};
    }
    // Drops the article, "a piece" becoming "piece", so what has to begin with "a ".
    WriteJoinLine(L"Found " + Q(plan.planPath) + L" beside the " + what.substr(2) + L".");
}

// Reads a sums file that the user gave or that lies beside the script.
SumsFileContent ReadSums(std::unique_ptr<FileIO_IF> file, const std::wstring& path) {
    SumsFileReader reader;
    ReadParts(*file, [&](const char* data, std::size_t count) {
        reader.Add(data, count);
        // Stops reading at the first refusal, so a large file that is no sums file is not read to
        // its end. Finish then delivers the reason.
        return !reader.Refused();
    });
    SumsFileReading reading = reader.Finish();
    if (!reading.accepted) throw JoinRefusal{Q(path) + L": " + reading.refusal, UnreadableScript};
    // The move is spelled out because a member of a local variable is not moved by a plain return.
    return std::move(reading.content);
}

// The plan file the user named (or that lies beside what they named): it
// may be a link, but must lead to a file.
std::unique_ptr<FileIO_IF> OpenPlanFile(FileIO_Factory& files, const std::wstring& what, const std::wstring& path) {
    std::error_code ignored;
    // status follows links where symlink_status would not, so a link is judged by what it leads
    // to, and one that leads nowhere counts as not found.
    const fs::file_status status = fs::status(ToNativePath(path), ignored);
    if (!fs::exists(status)) throw JoinRefusal{what + L" " + Q(path) + L" was not found.", InputNotFound};
    if (!fs::is_regular_file(status)) throw JoinRefusal{what + L" " + Q(path) + L" is not a file.", InputNotFound};
    try {
        // Create is used instead of OpenRegular because the plan itself may be a link, which
        // OpenRegular turns down.
        return std::unique_ptr<FileIO_IF>(files.Create(ReadBinary, path.c_str()));
    } catch (const FileError& e) {
        throw JoinRefusal{what + L" " + Q(path) + L" can not be read: " + AnsiToWide(e.what()), GeneralError};
    }
}
}  // namespace

std::wstring JoinPlan::PiecePath(std::size_t number) const {
    return PieceName(kRules.Join(folder, destination), number);
}

JoinStart JoinStartFor(const std::wstring& path) {
    const std::wstring extension = LowerExtension(path);
    if (extension == L"sha256") return JoinStart::SumsFile;
    if (extension == L"md5") return JoinStart::ChecksumFile;
    if (extension == L"par2") return JoinStart::RecoveryFile;
    std::wstring destination;
    std::size_t number = 0;
    // Whatever matches no earlier case is taken for a script, whatever its extension; its content
    // decides later. The parsed name and number are dropped here, and ReadJoinPlan parses them
    // again.
    return ParsePieceName(kRules.FileName(path), destination, number) ? JoinStart::Piece : JoinStart::Script;
}

JoinPlan ReadJoinPlan(FileIO_Factory& files, const std::wstring& path) {
    JoinPlan plan;
    plan.planPath = path;
    const JoinStart start = JoinStartFor(path);
    plan.planIsSums = start == JoinStart::SumsFile;
    std::wstring droppedDestination;
    if (start == JoinStart::Piece) {
        if (!NameTaken(path)) throw JoinRefusal{L"The piece " + Q(path) + L" was not found.", InputNotFound};
        // The result needs no check: JoinStartFor called this a piece only because the same name
        // parsed.
        ParsePieceName(kRules.FileName(path), droppedDestination, plan.droppedPiece);
        FindPlanBeside(plan, path, kRules.Join(kRules.RemoveFileName(path), droppedDestination), L"a piece");
    } else if (start == JoinStart::ChecksumFile) {
        if (!NameTaken(path)) throw JoinRefusal{L"The checksum file " + Q(path) + L" was not found.", InputNotFound};
        FindPlanBeside(plan, path, path, L"a checksum file");
    } else if (start == JoinStart::RecoveryFile) {
        if (!NameTaken(path)) throw JoinRefusal{L"The recovery file " + Q(path) + L" was not found.", InputNotFound};
        // A volume's stem is its name without ".volFIRST+COUNT.par2": that
        // part without ".par2" is an extension of its own.
        const std::wstring name = kRules.FileName(path);
        // Cuts the five characters of ".par2", which the path is known to end in, in some mix of
        // case, since JoinStartFor compared its extension.
        const std::wstring withoutPar2 = path.substr(0, path.size() - 5);
        // For "film.vol003+04.par2" the shortened path ends in "film.vol003+04" and the base name
        // tested is "film". FindPlanBeside then swaps ".vol003+04" for ".bat"; for the index
        // "film.par2" it swaps ".par2" itself.
        const bool volume = IsRecoveryVolumeName(name, kRules.FileName(kRules.RemoveExtension(withoutPar2)));
        FindPlanBeside(plan, path, volume ? withoutPar2 : path, L"a recovery file");
    }

    // Asked only now, since FindPlanBeside may have switched the plan from a script to a sums
    // file.
    const std::wstring what = plan.planIsSums ? L"The sums file" : L"The join script";
    std::unique_ptr<FileIO_IF> file = OpenPlanFile(files, what, plan.planPath);
    if (plan.planIsSums) {
        plan.sums = ReadSums(std::move(file), plan.planPath);
        plan.destination = plan.sums.destination;
        plan.pieceCount = plan.sums.digests.size();
    } else {
        JoinScriptReader reader;
        ReadParts(*file, [&](const char* data, std::size_t count) {
            reader.Add(data, count);
            return !reader.Refused();
        });
        const JoinScriptReading reading = reader.Finish();
        if (!reading.accepted) throw JoinRefusal{reading.refusal, UnreadableScript};
        plan.destination = reading.content.destination;
        plan.pieceCount = reading.content.pieceCount;
    }
    // Different destinations can share a plan name: "film.avi_001" and "film.mkv_001" both lead to
    // "film.bat". Without this check, dropping a piece of one could rebuild the other.
    if (start == JoinStart::Piece && droppedDestination != plan.destination) {
        throw JoinRefusal{Q(plan.planPath) + L" names the pieces of " + Q(plan.destination) + L", not those of " +
                              Q(droppedDestination) + L": put the join script or the sums file of " +
                              Q(droppedDestination) + L" beside its pieces.",
                          InputNotFound};
    }
    // Derived from planPath, not from path, so these lines must follow the search that may have
    // replaced planPath.
    plan.folder = kRules.RemoveFileName(plan.planPath);
    plan.checksumPath = kRules.ReplaceExtension(plan.planPath, L"md5");
    plan.sumsPath = plan.planIsSums ? plan.planPath : kRules.ReplaceExtension(plan.planPath, L"sha256");
    // droppedPiece stays 0 for the other starts and so passes. With three pieces named, a dropped
    // piece 4 is refused.
    if (plan.droppedPiece > plan.pieceCount) {
        throw JoinRefusal{L"The piece " + Q(path) + L" is not among the " + std::to_wstring(plan.pieceCount) +
                              L" pieces that " + Q(plan.planPath) + L" names: the plan names fewer pieces than the "
                              L"folder holds.",
                          UnreadableScript};
    }
    return plan;
}

void ReadPlanDigests(FileIO_Factory& files, JoinPlan& plan) {
    if (NameTaken(plan.checksumPath)) {
        const std::unique_ptr<FileIO_IF> file = OpenRegularOrRefuse(files, L"The checksum file", plan.checksumPath);
        std::string bytes;
        ReadParts(*file, [&](const char* data, std::size_t count) {
            bytes.append(data, count);
            // Bounds the memory used: at most 65536 bytes are held when another part of up to
            // 65536 is added, so bytes never exceeds 131072.
            return bytes.size() <= kLargestChecksumFile;
        });
        plan.expectedMd5 = ReadChecksumText(bytes, plan.destination);
        // A checksum file that is there but yields no digest ends the run; going on would look the
        // same as having no checksum file.
        if (plan.expectedMd5.empty()) {
            throw JoinRefusal{L"The checksum file " + Q(plan.checksumPath) + L" does not hold an MD5: 32 hexadecimal "
                                  L"digits, alone or as md5sum writes them for " + Q(plan.destination) + L".",
                              UnreadableScript};
        }
    }
    // When the plan is a sums file, ReadJoinPlan has already stored its digests.
    if (plan.planIsSums || !NameTaken(plan.sumsPath)) return;
    SumsFileContent sums = ReadSums(OpenRegularOrRefuse(files, L"The sums file", plan.sumsPath), plan.sumsPath);
    if (sums.destination != plan.destination) {
        throw JoinRefusal{L"The sums file " + Q(plan.sumsPath) + L" names the pieces of " + Q(sums.destination) +
                              L", not those of " + Q(plan.destination) + L" that the join script names.",
                          UnreadableScript};
    }
    if (sums.digests.size() != plan.pieceCount) {
        throw JoinRefusal{L"The sums file " + Q(plan.sumsPath) + L" names " + std::to_wstring(sums.digests.size()) +
                              L" pieces, the join script " + std::to_wstring(plan.pieceCount) + L".",
                          UnreadableScript};
    }
    // Reached only after name and count agree, so a filled plan.sums holds one digest for each
    // piece.
    plan.sums = std::move(sums);
}
