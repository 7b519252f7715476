#include "otherprogram.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vesktest {

namespace {

using Clock = std::chrono::steady_clock;

// A program under Wine starts in a fraction of a second and answers a line in
// milliseconds; this covers a loaded machine many times over.
constexpr auto kAnswerTimeout = std::chrono::seconds(30);
constexpr DWORD kExitTimeoutMs = 30000;
constexpr auto kPollInterval = std::chrono::milliseconds(5);

std::wstring besideThisProgram(const std::wstring &file)
{
    wchar_t self[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, self, DWORD(sizeof self / sizeof *self));
    std::wstring path(self, n);
    const size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + file;
}

} // namespace

OtherProgram::OtherProgram(const std::wstring &program, const std::string &argument)
    : OtherProgram(program, std::vector<std::string> {argument})
{
}

OtherProgram::OtherProgram(const std::wstring &program, const std::vector<std::string> &arguments)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE childInput = nullptr, childOutput = nullptr;
    if (!CreatePipe(&childInput, &m_input, &inherited, 0))
        return;
    if (!CreatePipe(&m_output, &childOutput, &inherited, 0)) {
        CloseHandle(childInput);
        return;
    }
    // Only the child's ends go to the child: with ours it would never see its
    // input end, nor we its output.
    SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);

    const std::wstring path = besideThisProgram(program);
    // Port names are plain ASCII; quoted, since some spellings end in a space.
    std::wstring commandLine = L"\"" + path + L"\"";
    for (const std::string &argument : arguments) {
        commandLine += L" \"";
        commandLine.append(argument.begin(), argument.end());
        commandLine += L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
            &startup, &m_process))
        m_process = {};
    CloseHandle(childInput);
    CloseHandle(childOutput);
}

OtherProgram::~OtherProgram()
{
    if (isStarted()) {
        kill();
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
    if (m_input)
        CloseHandle(m_input);
    if (m_output)
        CloseHandle(m_output);
}

bool OtherProgram::send(const std::string &line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    return isStarted() && WriteFile(m_input, text.data(), DWORD(text.size()), &written, nullptr)
        && written == text.size();
}

std::string OtherProgram::readLine()
{
    if (!isStarted())
        return std::string();
    const auto deadline = Clock::now() + kAnswerTimeout;
    for (;;) {
        const size_t end = m_received.find('\n');
        if (end != std::string::npos) {
            std::string line = m_received.substr(0, end);
            m_received.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // Peeked first, so a read never blocks past the deadline.
        DWORD available = 0;
        if (!PeekNamedPipe(m_output, nullptr, 0, nullptr, &available, nullptr))
            return std::string(); // the program ended
        if (available > 0) {
            char buf[256];
            DWORD got = 0;
            if (!ReadFile(m_output, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr))
                return std::string();
            m_received.append(buf, got);
            continue;
        }
        if (Clock::now() >= deadline)
            return std::string();
        std::this_thread::sleep_for(kPollInterval);
    }
}

void OtherProgram::closeOutput()
{
    if (m_output)
        CloseHandle(m_output);
    m_output = nullptr;
}

bool OtherProgram::waitForExit()
{
    return isStarted() && WaitForSingleObject(m_process.hProcess, kExitTimeoutMs) == WAIT_OBJECT_0;
}

DWORD OtherProgram::exitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (isStarted())
        GetExitCodeProcess(m_process.hProcess, &code);
    return code;
}

bool OtherProgram::kill()
{
    if (!isStarted())
        return false;
    if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_OBJECT_0)
        return true;
    // The process object is signalled once the system has closed its handles.
    return TerminateProcess(m_process.hProcess, 1)
        && WaitForSingleObject(m_process.hProcess, kExitTimeoutMs) == WAIT_OBJECT_0;
}

} // namespace vesktest
