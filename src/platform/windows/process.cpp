/*
 * Starts a child process with its standard output and error piped back to the parent, waits for it
 * and kills it. spawn_piped_process builds a quoted wide command line and creates the pipes. It
 * lists exactly the handles the child may inherit, then starts the child suspended and puts it in
 * a kill-on-close job before letting it run. The shared ChildState owns the process and job
 * handles. ChildProcess holds that state, while ChildTerminator only observes it weakly, so
 * terminating through it does nothing once the state is gone.
 */
#include "platform/process.hpp"

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <windows.h>

#include "core/windows/wide_text.hpp"

namespace velmora {

namespace detail {

// Built only after the child is in its job, from released handles, so each handle is closed
// exactly once, here.
struct ChildState {
    ChildState(HANDLE process_handle, HANDLE job_handle, DWORD process_id)
        : process(process_handle), job(job_handle), pid(process_id) {}
    ChildState(const ChildState&) = delete;
    ChildState& operator=(const ChildState&) = delete;
    ~ChildState() {
        ::CloseHandle(process);
        // The job kills whatever the child left behind when its last handle goes.
        ::CloseHandle(job);
    }
    HANDLE process;
    HANDLE job;
    DWORD pid;
};

}  // namespace detail

namespace {

std::string system_text(DWORD code) {
    return os_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

// Move-only owner of one handle. Null and INVALID_HANDLE_VALUE both count as empty and are never
// closed. out() exposes the slot to calls that fill it, so it should be used only while the slot
// is empty.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&&) = delete;
    ~OwnedHandle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_ = nullptr;
};

// Quotes one argument so that CommandLineToArgvW (and the C runtime) give it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& word) {
    // A non-empty word with no space, tab, newline, vertical tab or quote goes in bare; an empty
    // word still gets quotes so it stays an argument.
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes matter only before a quote: there they are doubled and one more escapes the
        // quote. For example, a\"b becomes "a\\\"b".
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(std::span<const std::string> words) {
    std::wstring line;
    for (const auto& word : words) {
        if (!line.empty()) {
            line += L' ';
        }
        append_quoted(line, wide_from_utf8(word));
    }
    return line;
}

// An inheritable copy of `handle` for the child; the original stays as it was.
OwnedHandle inheritable_copy(HANDLE handle) {
    OwnedHandle copy;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return copy;
    }
    HANDLE self = ::GetCurrentProcess();
    // On failure an empty handle comes back, and the caller then gives the child no standard
    // input.
    if (!::DuplicateHandle(self, handle, self, copy.out(), 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return OwnedHandle();
    }
    return copy;
}

// A pipe whose child end is inheritable and whose parent end is not.
bool child_writes_pipe(OwnedHandle& parent_read, OwnedHandle& child_write) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(parent_read.out(), child_write.out(), &inherit, 0)) {
        return false;
    }
    // Both pipe ends start inheritable and the parent's read end then loses the flag; on failure,
    // both handles stay owned and are closed by their owners.
    return ::SetHandleInformation(parent_read.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

OwnedHandle kill_on_close_job() {
    // A job that cannot be created or limited comes back empty, and the caller reports the last
    // error.
    OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) {
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return OwnedHandle();
    }
    return job;
}

}  // namespace

// Windows ends processes with exit codes, never with signals.
std::string signal_name(int) { return {}; }

void ChildTerminator::terminate() const {
    // lock fails once no ChildProcess holds the state, so a late call does nothing instead of
    // using a closed handle.
    if (const auto state = state_.lock()) {
        ::TerminateProcess(state->process, 1);
    }
}

void ChildProcess::kill_and_reap() noexcept {
    if (!state_) {
        return;
    }
    // A zero-timeout wait tells whether the child still runs; only a running child is terminated
    // and then waited for before its handles close.
    if (::WaitForSingleObject(state_->process, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(state_->process, 1);
        ::WaitForSingleObject(state_->process, INFINITE);
    }
    state_.reset();
}

// Requires the state to be held, that is, kill_and_reap has not run yet; the same holds for wait.
std::uint64_t ChildProcess::id() const { return state_->pid; }

Result<ExitStatus> ChildProcess::wait() {
    if (::WaitForSingleObject(state_->process, INFINITE) == WAIT_FAILED) {
        return Error(system_text(::GetLastError()));
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(state_->process, &code)) {
        return Error(system_text(::GetLastError()));
    }
    // Every end is reported as an exit with the code GetExitCodeProcess gives; a child ended by
    // TerminateProcess in this file shows 1.
    return ExitStatus{ExitStatus::Kind::exited, static_cast<std::uint32_t>(code)};
}

Result<SpawnedChild> spawn_piped_process(std::span<const std::string> words) {
    // An empty argument list is reported as a missing file, and no process is started.
    if (words.empty()) {
        return Error(system_text(ERROR_FILE_NOT_FOUND));
    }
    OwnedHandle output_read;
    OwnedHandle output_write;
    OwnedHandle errors_read;
    OwnedHandle errors_write;
    if (!child_writes_pipe(output_read, output_write) || !child_writes_pipe(errors_read, errors_write)) {
        return Error(system_text(::GetLastError()));
    }
    // A duplicate is passed so that the parent's own standard-input handle keeps its inheritance
    // flag unchanged.
    OwnedHandle input = inheritable_copy(::GetStdHandle(STD_INPUT_HANDLE));

    // Only these handles reach the child, even while other threads create processes.
    std::vector<HANDLE> inherited{output_write.get(), errors_write.get()};
    if (input.get() != nullptr) {
        inherited.push_back(input.get());
    }
    SIZE_T attribute_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
        return Error(system_text(::GetLastError()));
    }
    // Deletes the attribute list on every return after it was initialised, error returns included.
    struct AttributeListCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListCleanup() { ::DeleteProcThreadAttributeList(list); }
    } cleanup{attributes};
    // The attribute points into `inherited`, so that vector must stay alive until CreateProcessW
    // has run.
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return Error(system_text(::GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output_write.get();
    startup.StartupInfo.hStdError = errors_write.get();
    startup.lpAttributeList = attributes;

    OwnedHandle job = kill_on_close_job();
    if (job.get() == nullptr) {
        return Error(system_text(::GetLastError()));
    }

    std::wstring line = command_line(words);
    PROCESS_INFORMATION started{};
    // Inheritance is switched on, but the handle list narrows it to the listed handles;
    // CREATE_NO_WINDOW keeps a console child from opening a window.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &started)) {
        return Error(system_text(::GetLastError()));
    }
    // Owning both handles from here means every early return closes them; the thread handle is
    // needed only to resume the child.
    OwnedHandle process(started.hProcess);
    OwnedHandle thread(started.hThread);
    // Suspended until it is in the job, so nothing it starts escapes the job.
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(process.get(), 1);
        // The error code is saved before TerminateProcess, which could replace the last error.
        return Error(system_text(error));
    }
    ::ResumeThread(thread.get());

    // The process and job move into the shared state and the parent's pipe ends into streams. The
    // child's write ends close when this function returns, so the parent's reads see the end once
    // the child exits.
    return SpawnedChild{
        ChildProcess(std::make_shared<detail::ChildState>(process.release(), job.release(), started.dwProcessId)),
        FileStream::adopt(output_read.release()), FileStream::adopt(errors_read.release())};
}

}  // namespace velmora
