#include "run.h"

#include "forms.h"
#include "report.h"
#include "stack_call.h"
#include "directives.h"
#include "trace.h"

#include <algorithm>
#include <cstdio>

namespace qcall {
namespace {

const char* g_current = nullptr;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    std::fflush(stdout);
    std::fprintf(stderr, "qcall: %s raised exception 0x%08lX at address %p\n", g_current ? g_current : "qcall",
                 info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ExitProcess(kCrashed);
}

void PrintResult(const CallForm& form, const Result& result, std::int32_t value, DWORD lastError)
{
    Line("  result " + result.text);
    if (!form.filesCall || value != -1)
        return;
    const std::string errorName = ErrorName(lastError);
    Line("  last-error " + std::to_string(lastError) + (errorName.empty() ? "" : " " + errorName));
}

// Handles and stack: what any export may leave behind, whatever its form.
void CheckLeftBehind(const Frame& frame, const probe::StackCall& outcome, const Result& result, Warnings& warn)
{
    // Only a handle that the export hands over open belongs to the caller.
    for (const std::string& label : LeftOpen(result.handedOver))
        warn(true, "left " + label + " open");
    const auto argumentBytes = static_cast<std::int32_t>(frame.arguments.size() * 4);
    const std::string given = std::to_string(argumentBytes);
    warn(outcome.leftOnStack > 0,
         "left " + std::to_string(outcome.leftOnStack) + " of its " + given
             + " argument bytes on the stack: it does not remove its arguments as stdcall does");
    // A stdcall export declared with more parameters than its call form
    // removes them all: it read (and may have written) stack above the
    // arguments qcall pushed.
    const std::int32_t beyond = -outcome.leftOnStack;
    warn(beyond > 0, "took " + std::to_string(argumentBytes + beyond) + " bytes off the stack, "
                         + std::to_string(beyond) + " more than its " + given
                         + " argument bytes: it takes more arguments than its call form passes");
}

// Makes the call of step `step` and prints what it did; false when it broke
// its call form. `results` holds each earlier step's result, for the handle
// names, and takes this one's.
bool RunCall(const Call& call, std::size_t step, std::vector<std::uint32_t>& results)
{
    g_current = call.line.symbol.c_str();
    BeginCall();
    Frame frame;
    Marshal(call, results, frame);
    Line("call " + Printable(call.line.dll) + "!" + call.line.symbol + "(" + frame.shown + ")");

    SetLastError(ERROR_SUCCESS);
    const probe::StackCall outcome = probe::CallPushingArguments(call.address, frame.arguments);
    const DWORD lastError = GetLastError();
    PrintNewBoxes();

    const Result result = ResultFor(call, outcome.result);
    PrintResult(*call.form, result, outcome.result, lastError);
    Warnings warn(call.line.symbol);
    ReportBuffers(call, frame, warn, outcome.result);
    CheckLeftBehind(frame, outcome, result, warn);
    results[step] = static_cast<std::uint32_t>(outcome.result);
    if (!call.line.assign.empty())
        Line("  " + call.line.assign + " = " + result.text);
    g_current = nullptr;
    return warn.clean();
}

// Wine with its null graphics driver shows boxes to nobody: qcall answers them.
bool NobodySeesBoxes()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr)
        return false;
    char driver[64] = {};
    DWORD size = sizeof driver;
    if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers", "Graphics", RRF_RT_REG_SZ, nullptr, driver, &size)
            == ERROR_SUCCESS
        && lstrcmpiA(driver, "null") == 0)
        return true;
    return GetEnvironmentVariableA("DISPLAY", nullptr, 0) == 0
           && GetEnvironmentVariableA("WAYLAND_DISPLAY", nullptr, 0) == 0;
}

} // namespace

int Run(const std::vector<Step>& steps, const Options& options)
{
    SetUnhandledExceptionFilter(ReportCrash);
    StartCatchingBoxes(options.answerOk || NobodySeesBoxes());
    if (options.trace) {
        std::vector<HMODULE> traced;
        for (const Step& step : steps) {
            const Call* call = std::get_if<Call>(&step);
            if (call != nullptr && std::find(traced.begin(), traced.end(), call->module) == traced.end()) {
                traced.push_back(call->module);
                TraceModule(call->module);
            }
        }
    }

    int status = kSuccess;
    std::vector<std::uint32_t> results(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (const Call* call = std::get_if<Call>(&steps[i])) {
            if (!RunCall(*call, i, results))
                status = kWarning;
            continue;
        }
        const Directive& directive = std::get<Directive>(steps[i]);
        std::string error;
        if (!RunDirective(directive, error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "qcall: %s%s\n", Where(directive.place).c_str(), error.c_str());
            return kWarning;
        }
    }
    return status;
}

} // namespace qcall
