// The support trace's file: opened once from VESK_TRACE, written one whole
// line per write, capped with one older generation beside it. The rules are
// in tracefile.cpp; what the system does is in tracefile_linux.cpp and
// tracefile_win.cpp.
#ifndef VESK_TRACEFILE_H
#define VESK_TRACEFILE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace vesk {

class TraceFile
{
public:
    enum class State {
        Off, // VESK_TRACE is not set
        On,
        Losing, // on, but the last line could not be written whole (a full disk)
        Failed, // set, but the file could not be opened, or tracing stopped (said on stderr)
    };

    // The one trace of the process, opened at first use and never destroyed,
    // so a line traced during static destruction still finds it.
    static TraceFile &instance();

    bool on() const { return m_on.load(std::memory_order_acquire); }
    State state() const { return m_state.load(std::memory_order_acquire); }
    void write(const std::string &line);

    // VESK_TRACE_MAX's value as a cap in bytes; false for a value that is not one.
    static bool parseMaxBytes(const char *text, uint64_t &bytes);

    static constexpr uint64_t kDefaultMaxBytes = 10 * 1024 * 1024;
    // The cap may be set lower, but not so low that it holds only a few lines.
    static constexpr uint64_t kMinMaxBytes = 4096;
    static constexpr uint64_t kLargestMaxBytes = uint64_t(1) << 40;

private:
    // What the file at the trace's path is, seen from this process.
    enum class AtPath {
        Ours, // the file this process has open
        Other, // another one: some process moved ours away
        Missing,
        Unknown, // the system would not say
    };
    enum class Reopened {
        Yes,
        Raced, // the file found at the path went before it could be opened
        Failed,
    };

    TraceFile();
    bool keepCurrent(size_t lineSize);
    bool rotate();
    bool openAgain(const char *what);
    void lose(const std::string &reason);
    void stop(const char *what, const std::string &reason);

    // The system side, one implementation per OS.
    // Opens the named file; on failure gives the reason and returns false.
    bool openNamed(std::string &reason);
    // Opens the path anew: the file another process put there, or a new one
    // made with the mode of the file it follows.
    Reopened reopen(std::string &reason);
    // Whether the file that is open (a rotated one) ends inside a line,
    // whoever wrote last; for one that may not be read, whether this process
    // left it so.
    bool endsInsideLine();
    AtPath fileAtPath(uint64_t &size);
    // Between processes: one of them at a time rotates the file, and one at
    // a time appends to it. lockAppends() is false when another program keeps
    // the lock: the line is then given up on.
    void lockAcrossProcesses();
    void unlockAcrossProcesses();
    bool lockAppends();
    void unlockAppends();
    // Moves the file to <path>.1, replacing an older one; true as well when
    // another process has moved it first.
    bool moveAside(std::string &reason);
    // Bytes written (fewer on a full disk), or -1; the reason for fewer.
    long writeBytes(const char *data, size_t size, std::string &reason);
    void closeFile();

    std::mutex m_mutex;
    std::atomic<bool> m_on {false};
    std::atomic<State> m_state {State::Off};
    // The name as given, for messages.
    std::string m_name;
    uint64_t m_maxBytes = kDefaultMaxBytes;
    // Only a regular file reached by a known path is rotated; a character
    // device (a terminal, /dev/null) or a descriptor of the process's own
    // (/dev/stderr sent to a file) is only written to.
    bool m_rotates = false;
    // The file ends inside a line (a line cut short by a full disk, here or
    // in another process): the next starts on a line of its own.
    bool m_cutLine = false;
    bool m_lossSaid = false;
    // The file's size when the path was last looked at, plus what this process
    // wrote since, and when to look again.
    uint64_t m_knownSize = 0;
    std::chrono::steady_clock::time_point m_nextLook;
    // The file that was open, and the path it lives at (links resolved).
#ifdef _WIN32
    void *m_handle = nullptr;
    std::wstring m_path;
    uint64_t m_volume = 0;
    uint64_t m_index = 0;
    // A lock was given up on, and has not been taken since: another program
    // keeps it, and each line tries it only once.
    bool m_rotateLockKept = false;
    bool m_appendLockKept = false;
    // Older generations put aside under names of their own (see moveAside).
    unsigned m_setAside = 0;
#else
    bool findFolder(const char *name);
    void openReader();
    int m_fd = -1;
    int m_reader = -1; // the same file for reading its end, when it may be read
    int m_folder = -1; // the folder it lives in, held open
    std::string m_leaf; // its name there
    std::string m_path; // the path it was found at, for messages
    // Where this process's last line ended in the file, when it wrote one
    // since it last looked: the file ends there unless another wrote since.
    uint64_t m_writeAt = 0;
    bool m_endKnown = false;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    // The lock was waited for in vain and not taken since (see lockAcrossProcesses).
    bool m_lockKept = false;
    unsigned m_mode = 0;
#endif
};

} // namespace vesk

#endif
