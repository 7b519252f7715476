// The trace file's rules, the same on every system: when it is rotated, when
// it is opened again, and what happens when that fails.
#include "tracefile.h"
#include "stderrtext.h"

#include <cstdlib>

namespace vesk {

namespace {

// How often a process looks at the path for a file that another process moved
// aside or that grew with their lines. Each look is a call into the system, too
// dear for every line; at this pace a line or two may still go to the file
// just moved aside, and the cap may be passed by what others wrote meanwhile.
constexpr auto kLookEvery = std::chrono::milliseconds(1);
// How often a process tries again to open a new generation that another
// process moved aside before it could be opened. Each try lost means another
// process rotated; past these, it writes on and follows at its next line.
constexpr int kFollowTries = 16;

} // namespace

TraceFile &TraceFile::instance()
{
    // Deliberately never destroyed: threads and global destructors may still
    // trace while the process exits. Each line is written through, so nothing
    // waits in a buffer for a destructor.
    static TraceFile *const file = new TraceFile;
    return *file;
}

TraceFile::TraceFile()
{
    std::string reason;
    const bool opened = openNamed(reason);
    if (m_name.empty())
        return; // not asked for
    if (!opened) {
        stop("cannot open the trace file", reason);
        return;
    }
    m_cutLine = endsInsideLine();
    if (const char *max = std::getenv("VESK_TRACE_MAX"); max && *max) {
        if (!parseMaxBytes(max, m_maxBytes)) {
            sayOnStderr("veskLibrary: VESK_TRACE_MAX=" + std::string(max).substr(0, 40)
                + " is not a size (bytes, or a number followed by K, M or G); the trace keeps its "
                  "cap of 10M\n");
            m_maxBytes = kDefaultMaxBytes;
        }
    }
    m_state.store(State::On, std::memory_order_release);
    m_on.store(true, std::memory_order_release);
}

bool TraceFile::parseMaxBytes(const char *text, uint64_t &bytes)
{
    uint64_t value = 0;
    const char *p = text;
    if (*p < '0' || *p > '9')
        return false; // no sign, no blank, no empty value
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > kLargestMaxBytes)
            return false;
        value = value * 10 + uint64_t(*p - '0');
    }
    uint64_t unit = 1;
    switch (*p) {
    case 'k':
    case 'K':
        unit = 1024;
        break;
    case 'm':
    case 'M':
        unit = 1024 * 1024;
        break;
    case 'g':
    case 'G':
        unit = 1024 * 1024 * 1024;
        break;
    default:
        break;
    }
    if (unit != 1)
        ++p;
    if (*p != '\0' || value == 0 || value > kLargestMaxBytes / unit)
        return false;
    bytes = value * unit < kMinMaxBytes ? kMinMaxBytes : value * unit;
    return true;
}

void TraceFile::write(const std::string &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_on.load(std::memory_order_relaxed))
        return;
    if (m_rotates && !keepCurrent(line.size() + (m_cutLine ? 1 : 0)))
        return;
    // After a piece of a line this one starts afresh, whoever left the piece:
    // another program whose disk was full may share the file. The look at
    // the file's end and the write take turns with the others' appends, so
    // no piece comes in between. One write per line.
    if (m_rotates) {
        // Another program that keeps the lock (a viewer, a tool stopped in a
        // debugger) costs this line, never every call its wait.
        if (!lockAppends()) {
            lose("another program keeps it locked");
            return;
        }
        m_cutLine = endsInsideLine();
    }
    std::string text;
    if (m_cutLine) {
        text.reserve(line.size() + 1);
        text += '\n';
        text += line;
    }
    const std::string &out = m_cutLine ? text : line;
    std::string reason;
    const long n = writeBytes(out.data(), out.size(), reason);
    if (n > 0) {
        m_knownSize += uint64_t(n);
        m_cutLine = out[size_t(n) - 1] != '\n';
    }
    if (m_rotates)
        unlockAppends();
    if (n != long(out.size()))
        lose(reason);
    else if (m_state.load(std::memory_order_relaxed) == State::Losing)
        m_state.store(State::On, std::memory_order_release);
}

// Whether to write into the file that is open: it is still the one at the
// path and below the cap. Otherwise the path is opened again or the file rotated.
bool TraceFile::keepCurrent(size_t lineSize)
{
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextLook && m_knownSize + lineSize <= m_maxBytes)
        return true;
    m_nextLook = now + kLookEvery;
    uint64_t size = 0;
    switch (fileAtPath(size)) {
    case AtPath::Ours:
        m_knownSize = size;
        return size == 0 || size + lineSize <= m_maxBytes || rotate();
    case AtPath::Other:
    case AtPath::Missing:
        return openAgain("cannot open the trace file again");
    case AtPath::Unknown:
        break;
    }
    return true;
}

// The file is at the cap. Of several processes tracing into it, one moves it
// aside; the others find a new file at the path and take that.
bool TraceFile::rotate()
{
    lockAcrossProcesses();
    uint64_t size = 0;
    const AtPath at = fileAtPath(size);
    std::string reason;
    if (at == AtPath::Ours) {
        // The file is never cut short: one that cannot be moved aside keeps
        // all it holds, and this process stops adding to it.
        if (!moveAside(reason)) {
            unlockAcrossProcesses();
            stop("cannot rotate the trace file", reason);
            return false;
        }
    } else if (at == AtPath::Unknown) {
        unlockAcrossProcesses(); // rotated and grown again meanwhile: write on
        return true;
    }
    // Closing the old file lets the next process go on.
    return openAgain("cannot start a new trace file");
}

bool TraceFile::openAgain(const char *what)
{
    std::string reason;
    for (int i = 0; i < kFollowTries; ++i) {
        switch (reopen(reason)) {
        case Reopened::Yes:
            // A piece another process's full disk left is not continued.
            m_cutLine = endsInsideLine();
            // Looked at again before the next line: the file found may hold lines already.
            m_knownSize = 0;
            m_nextLook = {};
            return true;
        case Reopened::Failed:
            stop(what, reason);
            return false;
        case Reopened::Raced:
            break;
        }
    }
    // Others rotate faster than this process can follow: this line goes to
    // the file it has, and the next one looks again.
    m_nextLook = {};
    return true;
}

// Lines go missing, not the trace: the caller can tell from the state, and
// stderr says it once.
void TraceFile::lose(const std::string &reason)
{
    m_state.store(State::Losing, std::memory_order_release);
    if (m_lossSaid)
        return;
    m_lossSaid = true;
    sayOnStderr("veskLibrary: cannot write whole lines to the trace file " + m_name + ": " + reason
        + "; lines are being lost\n");
}

// Said once: after it, tracing is off for the rest of the process.
void TraceFile::stop(const char *what, const std::string &reason)
{
    sayOnStderr(
        "veskLibrary: " + std::string(what) + " " + m_name + ": " + reason + "; tracing is off\n");
    closeFile();
    m_on.store(false, std::memory_order_release);
    m_state.store(State::Failed, std::memory_order_release);
}

} // namespace vesk
