// SPDX-License-Identifier: MIT
// Win32 backend: a child started with CreateProcessW (no console window, a
// Unicode environment block, only its three standard handles inherited) and
// put in a job object before it runs, so that a kill at the time limit also
// ends what it started. Anonymous pipes cannot be waited on, so the wait
// looks at the pipe between waits on the process and the End event.
#include "platform/ChildProcess.h"

#include "platform/AnsiText.h"
#include "platform/OutputLines.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <vector>

namespace platform {

// Runs a child program until it exits, reaches its time limit or is stopped by End, feeding its
// output and errors through one pipe into TOutputLines. Run builds the command line and
// environment, starts the child suspended, then alternates between waiting and draining the pipe.
// Wake is the state shared between Run and End: the event cuts a wait short and the flag says why.
// Neither is reset, so after End each later Run returns Ended without starting anything.
struct TChildProcess::Wake {
    HANDLE event = nullptr;
    std::atomic<bool> ended{false};
};

namespace {

// Owns one system handle and closes it once. INVALID_HANDLE_VALUE is stored as null, so callers
// have a single failure test whichever value the creating call uses.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : FHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Reset(); }
    HANDLE Get() const { return FHandle; }
    void Reset() {
        if (FHandle != nullptr) CloseHandle(FHandle);
        FHandle = nullptr;
    }

private:
    HANDLE FHandle;
};

std::wstring Wide(std::string_view ansi) {
    const std::u16string text = AnsiToUtf16(ansi);
    return std::wstring(text.begin(), text.end());
}

// One argument as the C run-time's command-line parser reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    // An empty argument must be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there they are doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote. Before
        // other characters they stay as they are.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool SameName(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The search starts at the second character, so "=C:=C:\work" yields "=C:" and not an empty name.
std::wstring NameOf(const std::wstring& entry) {
    // Entries of the current directories of drives begin with '='.
    const std::size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

// The process's environment with the given variables set anew, sorted by
// name without regard to case, as the system keeps it.
std::vector<wchar_t> EnvironmentBlock(std::span<const TEnvironmentVariable> extra) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of terminated strings, and an empty string marks its end.
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            std::wstring text(entry);
            const std::wstring name = NameOf(text);
            bool replaced = false;
            // An inherited variable is dropped if a given one has the same name in any case, so
            // "Path" gives way to "PATH".
            for (const auto& [extraName, value] : extra) replaced = replaced || SameName(Wide(extraName), name);
            if (!replaced) entries.push_back(std::move(text));
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : extra) entries.push_back(Wide(name) + L"=" + Wide(value));
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(NameOf(a).c_str(), NameOf(b).c_str()) < 0;
    });
    std::vector<wchar_t> result;
    for (const std::wstring& entry : entries) {
        result.insert(result.end(), entry.begin(), entry.end());
        result.push_back(L'\0');
    }
    // One more terminator ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
    result.push_back(L'\0');
    return result;
}

// Reads what the pipe holds now; false at its end.
bool ReadAvailable(HANDLE pipe, TOutputLines& lines) {
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking on an empty pipe. The peek fails once the
        // pipe is drained and its write ends are all closed.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return false;
        lines.Feed(std::string_view(buffer, got));
    }
}

// The list of handles the child may inherit, and nothing else.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : FHandles(std::move(handles)) {
        SIZE_T size = 0;
        // This call is expected to fail; it only reports the storage size needed.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        FStorage.resize(size);
        FList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(FStorage.data());
        FValid = InitializeProcThreadAttributeList(FList, 1, 0, &size) &&
                 UpdateProcThreadAttribute(FList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, FHandles.data(),
                                           FHandles.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~HandleList() {
        if (FValid) DeleteProcThreadAttributeList(FList);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return FValid ? FList : nullptr; }

private:
    // The attribute list keeps a pointer to this array, so it must live as long as the list.
    std::vector<HANDLE> FHandles;
    std::vector<unsigned char> FStorage;
    LPPROC_THREAD_ATTRIBUTE_LIST FList = nullptr;
    bool FValid = false;
};

}  // namespace

// Accepts "C:\x" and "\\server\share", with either slash. "C:x" and "\x" are refused because they
// depend on the current directory or drive.
bool IsAbsolutePath(std::string_view path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && path[1] == ':' && separator(path[2])) return true;
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// Tests only that the path exists and is not a directory; the extension and contents are not
// looked at.
bool IsExecutableFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

TChildProcess::TChildProcess() : FWake(std::make_unique<Wake>()) {
    // Manual reset, so the signal stays set once End has raised it.
    FWake->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TChildProcess::~TChildProcess() {
    if (FWake->event != nullptr) CloseHandle(FWake->event);
}

void TChildProcess::End() {
    // The flag is set before the event, so a Run woken by the event finds it set.
    FWake->ended = true;
    if (FWake->event != nullptr) SetEvent(FWake->event);
}

TChildOutcome TChildProcess::Run(const std::string& program, std::span<const std::string> args,
                                 std::span<const TEnvironmentVariable> environment, std::chrono::milliseconds limit,
                                 const std::function<void(std::string_view line)>& onLine) {
    using Kind = TChildOutcome::Kind;
    if (FWake->ended) return {Kind::Ended, 0};

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return {Kind::NotStarted, GetLastError()};
    Handle output(readEnd);
    Handle input(writeEnd);
    // Both pipe ends were created inheritable; the read end must stay in this process.
    SetHandleInformation(output.Get(), HANDLE_FLAG_INHERIT, 0);
    // The child's standard input is NUL, so its reads meet end of file at once instead of waiting.
    Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                           nullptr));
    if (nul.Get() == nullptr) return {Kind::NotStarted, GetLastError()};

    const std::wstring application = Wide(program);
    // Not const, because CreateProcessW may write into the command line buffer.
    std::wstring commandLine;
    AppendQuoted(commandLine, application);
    for (const std::string& arg : args) AppendQuoted(commandLine, Wide(arg));
    std::vector<wchar_t> block = EnvironmentBlock(environment);

    const HandleList inherited({nul.Get(), input.Get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.Get();
    startup.StartupInfo.hStdOutput = input.Get();
    startup.StartupInfo.hStdError = input.Get();
    startup.lpAttributeList = inherited.Get();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED;
    if (startup.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;

    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, block.data(), nullptr,
                        &startup.StartupInfo, &info)) {
        return {Kind::NotStarted, GetLastError()};
    }
    Handle process(info.hProcess);
    Handle job(CreateJobObjectW(nullptr, nullptr));
    // Done while the child is still suspended, since processes it started before joining the job
    // would escape a later kill.
    const bool inJob = job.Get() != nullptr && AssignProcessToJobObject(job.Get(), process.Get());
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    // This process must drop its copy of the write end, or the pipe would never report its end.
    input.Reset();
    nul.Reset();

    TOutputLines lines(onLine);
    bool reading = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Kind ending = Kind::Exited;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Each wait lasts at most 50 ms so the pipe is emptied regularly and a chatty child does
        // not stall on it. With 1200 ms left it waits 50, with 20 left it waits 20, and past the
        // deadline it waits 0.
        const DWORD wait = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 50));
        const HANDLE handles[2] = {process.Get(), FWake->event};
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, wait);
        // Tested first, so End wins even if the child has exited in the meantime.
        if (FWake->ended) {
            ending = Kind::Ended;
            break;
        }
        if (reading) reading = ReadAvailable(output.Get(), lines);
        // Comes before the deadline test, so a child seen to exit right at the limit still counts
        // as Exited. The end of the pipe is not awaited, because a process the child left running
        // may still hold it open.
        if (woken == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.Get(), &code);
            if (reading) ReadAvailable(output.Get(), lines);
            lines.Finish();
            return {Kind::Exited, code};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ending = Kind::TimedOut;
            break;
        }
    }
    if (inJob) {
        TerminateJobObject(job.Get(), 1);
    } else {
        TerminateProcess(process.Get(), 1);
    }
    // Termination is only requested above; this waits until the child is really gone.
    WaitForSingleObject(process.Get(), INFINITE);
    lines.Finish();
    // The code is a plain 0 here, not the 1 the child was ended with.
    return {ending, 0};
}

}  // namespace platform
