// Another Windows program run by a test, beside the test's own .exe: lines to
// its input and from its output through pipes, every wait for it bounded, so
// a program that hangs fails the test instead of blocking it.
#ifndef VESK_OTHERPROGRAM_H
#define VESK_OTHERPROGRAM_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

namespace vesktest {

class OtherProgram
{
public:
    // Starts PROGRAM (a file name in the test's folder) with one argument.
    OtherProgram(const std::wstring &program, const std::string &argument);
    // The same with several arguments.
    OtherProgram(const std::wstring &program, const std::vector<std::string> &arguments);
    // Kills the program if it still runs.
    ~OtherProgram();
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    bool isStarted() const { return m_process.hProcess != nullptr; }

    // Sends one line to its input.
    bool send(const std::string &line);

    // Its next line of output, without the line end; empty when none came in
    // time or the program ended first.
    std::string readLine();

    // Closes our end of its output, as a reader that has read enough does.
    void closeOutput();

    // Waits until the program has ended by itself.
    bool waitForExit();
    // Its exit code, once it has ended.
    DWORD exitCode() const;

    // Ends it as a task manager does, without its cooperation, and waits
    // until the system has done so.
    bool kill();

private:
    PROCESS_INFORMATION m_process = {};
    HANDLE m_input = nullptr; // our end of its standard input
    HANDLE m_output = nullptr; // our end of its standard output and error
    std::string m_received;
};

} // namespace vesktest

#endif
