/*
 * Turns the join tool's command line into one FileJoiner::Join call and returns its result as the
 * exit code. RunJoin works inside RunConsoleProgram: it parses the arguments, answers a help
 * request or a usage error with the usage text, and otherwise prints what kind of file it was
 * given before joining or verifying. ReadArguments prints nothing; it records a fault as text, and
 * RunJoin decides what to show.
 */
#include "join/JoinProgram.h"

#include <iostream>

#include "cli/ProgramRun.h"
#include "engine/FileNameRules.h"
#include "engine/ResultCode.h"
#include "engine/join/FileJoiner.h"

namespace {
// The usage text's example, in the paths of the platform it runs on.
#ifdef _WIN32
constexpr wchar_t kExampleArguments[] = L"C:\\Users\\aaa\\aaa.bat C:\\Users\\Output";
#else
constexpr wchar_t kExampleArguments[] = L"/home/aaa/aaa/aaa.bat /home/aaa/Output";
#endif

void PrintUsage(const std::wstring& programName) {
    Line(L"");
    Line(L"Usage:");
    Line(L"> " + programName + L" [--verify] join script [output folder]");
    Line(L"  rebuilds the file that the join script names from its pieces, and checks it against the script's .md5 file");
    Line(L"  and each piece against the script's .sha256 file.");
    Line(L"  instead of the join script, its .sha256, .md5 or .par2 file or any one piece may be given.");
    Line(L"  if [output folder] is not entered, the join script's folder is used.");
    Line(L"  --verify only checks the pieces against the .md5 and .sha256 files and names each damaged piece; nothing is written.");
    Line(L"  a lost or damaged piece is rebuilt from the .par2 recovery files beside the pieces, when there are any.");
    Line(L"  ex. " + programName + L" " + kExampleArguments);
}

// help and fault can both be set; RunJoin looks at help first, so "--bogus --help" prints the
// usage and returns Success.
struct Arguments {
    bool verify = false;
    bool help = false;
    std::vector<std::wstring> positional;  // script, then output folder
    std::wstring fault;                    // what makes the command line unusable, or ""
};

Arguments ReadArguments(const std::vector<std::wstring>& args) {
    Arguments read;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // An empty argument or a lone "-" is positional, being shorter than two characters. "/?"
        // is the one option with a slash, so a path such as /home/a/a.bat stays positional. After
        // "--" everything is positional, which lets a script named "-a.bat" be given.
        if (optionsEnded || arg.size() < 2 || (arg[0] != L'-' && arg != L"/?")) {
            read.positional.push_back(arg);
        } else if (arg == L"--") {
            optionsEnded = true;
        } else if (arg == L"--verify") {
            read.verify = true;
        } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            read.help = true;
        } else if (read.fault.empty()) {
            // Only the first unknown option is kept for the message; the loop goes on so that a
            // later help option is still seen.
            read.fault = L"Unknown option: " + arg;
        }
    }
    // Returning here keeps the count checks below from replacing the unknown-option message.
    if (!read.fault.empty() || read.help) return read;
    if (read.positional.size() > 2) {
        read.fault = L"Too many arguments.";
    } else if (read.verify && read.positional.size() == 2) {
        read.fault = L"--verify writes nothing: it takes no output folder.";
    }
    return read;
}
}  // namespace

int RunJoin(const std::vector<std::wstring>& args) {
    return RunConsoleProgram(
        args,
        [&](const std::wstring& programName) -> int {
            const Arguments arguments = ReadArguments(args);
            if (arguments.help) {
                PrintUsage(programName);
                return Success;
            }
            // A missing script is no fault in ReadArguments, so it gets the usage text without a
            // message line above it.
            if (!arguments.fault.empty() || arguments.positional.empty()) {
                if (!arguments.fault.empty()) Line(arguments.fault);
                PrintUsage(programName);
                return GeneralError;
            }
            const std::wstring& script = arguments.positional[0];
            // Left empty when no folder was given, so an explicit "" argument has the same effect
            // as leaving it out.
            const std::wstring outputFolder = arguments.positional.size() > 1 ? arguments.positional[1] : std::wstring();
            // Only chooses the heading printed below; Join receives the path itself, not this
            // classification.
            const JoinStart start = JoinStartFor(script);
            Line((start == JoinStart::Script         ? L"Join script: "
                  : start == JoinStart::SumsFile     ? L"Sums file: "
                  : start == JoinStart::ChecksumFile ? L"Checksum file: "
                  : start == JoinStart::RecoveryFile ? L"Recovery file: "
                                                     : L"Piece: ") +
                 EscapedForMessage(script));
            if (!outputFolder.empty()) Line(L"Output Folder: " + EscapedForMessage(outputFolder));
            Line(arguments.verify ? L"Verifying....." : L"Joining.....");
            FileJoiner joiner;
            // Both pointers refer to strings that live until this lambda returns, so they stay
            // valid for the whole call.
            return joiner.Join(script.c_str(), outputFolder.c_str(), arguments.verify);
        },
        nullptr);  // the usage follows usage errors only, not a failed join
}
