// qcall: loads a DLL and calls one export by its exported name, the way the
// Quillet setup and removal engines do, and prints what the call did.
#include "forms.h"
#include "program.h"
#include "report.h"
#include "run.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Printed by --help, and by a command line with fewer than two words. Each time KnownExports
// follows it, so the closing "Call forms:" heading leads into that list.
const char kUsage[] = "usage: qcall [--trace] [--ok] [--raw-handles] DLL EXPORT [ARGUMENT...]\n"
                      "       qcall [--trace] [--ok] [--raw-handles] --script FILE\n"
                      "       qcall --help | --version | --list\n"
                      "\n"
                      "Loads DLL with LoadLibraryA, finds EXPORT with GetProcAddress and calls it as\n"
                      "stdcall with the arguments of its call form; prints the call, the message\n"
                      "boxes it showed, its result and what it left in the buffers it was given.\n"
                      "\n"
                      "  --trace        print every registry, profile and file call the export makes\n"
                      "  --ok           answer every message box with OK (always under Wine's null driver)\n"
                      "  --raw-handles  print handle values instead of the labels file#1, key#1\n"
                      "  --list         print DLL EXPORT for every call form qcall knows, one a line\n"
                      "  --script FILE  run FILE: one call a line (DLL EXPORT ARGUMENT...), where\n"
                      "                 NAME = DLL OpenFile32 ... names the handle for later lines;\n"
                      "                 # comments, blank lines and @ directives (@echo, @mkdir,\n"
                      "                 @write, @delete, @show, @setkey, @delkey, @showkey)\n"
                      "\n"
                      "Arguments: a number is decimal or 0x hexadecimal; null is a null pointer\n"
                      "(\"null\" in quotes is the text); a \"quoted\" text takes \\\\ \\\" \\t \\n \\r \\xNN;\n"
                      "a MODE may be OF_ names joined by |, an ORIGIN FILE_BEGIN/FILE_CURRENT/FILE_END.\n"
                      "\n"
                      "Exit status: 0 done; 1 a call broke its call form (see its warning lines) or\n"
                      "a directive failed; 2 an option, script line or argument that does not fit,\n"
                      "and no call made; 3 a DLL that cannot be loaded; 4 an export that is not\n"
                      "there; 5 an export that raised an exception.\n"
                      "\n"
                      "Call forms:\n";

// Flushes stdout first, so output printed so far comes before the message when both streams go to
// one place. The fault's status becomes the exit code.
int Fail(const qcall::Fault& fault)
{
    std::fflush(stdout);
    std::fprintf(stderr, "qcall: %s\n", fault.message.c_str());
    return fault.status;
}

struct Invocation {
    qcall::Options options;
    bool rawHandles = false;
    bool scripted = false;
    std::string script;
    // For a script this must stay empty; ReadLines refuses any words next to --script.
    std::vector<std::string> words; // DLL EXPORT ARGUMENT... after the options
};

// -1 is none of the exit statuses 0 to 5, so it cannot be mistaken for one.
constexpr int kGoOn = -1;

// Reads the options; kGoOn, or the exit status of an option that has
// answered already (--help, --list, --version) or does not fit.
int ReadOptions(int argc, char** argv, Invocation& run)
{
    int i = 1;
    // Options end at the first word not starting with "--". An argument after the DLL that begins
    // with "--" is therefore a word, not an option. argv[i][1] is always readable, since
    // argv[i][0] is '-' and the string ends in a NUL.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--trace") {
            run.options.trace = true;
        } else if (option == "--ok") {
            run.options.answerOk = true;
        } else if (option == "--raw-handles") {
            run.rawHandles = true;
        } else if (option == "--script") {
            if (i + 1 == argc)
                return Fail({qcall::kUsage, "--script takes the FILE to run: qcall --script FILE"});
            run.scripted = true;
            // A later --script replaces an earlier file.
            run.script = argv[++i];
        } else if (option == "--help") {
            // --help, --list and --version answer at once with success, ignoring everything after
            // them.
            std::printf("%s%s", kUsage, qcall::KnownExports().c_str());
            return qcall::kSuccess;
        } else if (option == "--list") {
            std::printf("%s", qcall::CallFormList().c_str());
            return qcall::kSuccess;
        } else if (option == "--version") {
            std::printf("qcall %s\n", QUILLET_VERSION);
            return qcall::kSuccess;
        } else {
            return Fail({qcall::kUsage, "unknown option " + qcall::Printable(option) + " (qcall --help lists them)"});
        }
    }
    run.words.assign(argv + i, argv + argc);
    return kGoOn;
}

// The lines of the script, or the one call of the command line.
bool ReadLines(const Invocation& run, std::vector<qcall::ParsedLine>& lines, qcall::Fault& fault)
{
    if (run.scripted) {
        if (!run.words.empty()) {
            fault = {qcall::kUsage, "--script runs a file; it takes no DLL or EXPORT on the command line"};
            return false;
        }
        return qcall::ParseScript(run.script, lines, fault);
    }
    // Without --script, the command line itself is the one call and needs at least DLL and EXPORT.
    if (run.words.size() < 2) {
        fault = {qcall::kUsage,
                 std::string("expected DLL EXPORT [ARGUMENT...] or --script FILE\n") + kUsage + qcall::KnownExports()};
        return false;
    }
    return qcall::ParseCommandLine(run.words, lines, fault);
}

} // namespace

int main(int argc, char** argv)
{
    // LF line ends, so a transcript compares byte for byte on any system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    Invocation run;
    if (const int status = ReadOptions(argc, argv, run); status != kGoOn)
        return status;
    // Set before any line is read or run, so every handle printed afterwards follows it.
    qcall::SetRawHandles(run.rawHandles);
    std::vector<qcall::ParsedLine> lines;
    std::vector<qcall::Step> steps;
    qcall::Fault fault{qcall::kSuccess, {}};
    // A failure in reading or in Prepare ends the run before any step runs, with that fault's own
    // status. Otherwise Run's status is the exit status.
    if (!ReadLines(run, lines, fault) || !qcall::Prepare(std::move(lines), steps, fault))
        return Fail(fault);
    return qcall::Run(steps, run.options);
}
