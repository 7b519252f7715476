// vesk-devsim: trace files read in blocks, line by line, within limits.
#include "tracereader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devsim {

namespace {

// Trace lines are well under this; a longer one is not a trace line (and a
// file without newlines never makes us hold more than this at once).
constexpr size_t kMaxLine = 4096;
// Unreadable lines of a file named one by one before the rest are only counted.
constexpr size_t kMaxReported = 20;
// Read at a time; a stop request is looked at between blocks.
constexpr size_t kBlockSize = 64 * 1024;
// A file with no trace line this far in is not a trace: refused without
// reading on (a large file of something else, or an endless pipe).
constexpr uint64_t kProbeBytes = uint64_t(1) << 20;
constexpr uint64_t kMiB = uint64_t(1) << 20;

bool stopRequested(const TraceReadLimits &limits) { return limits.stop && *limits.stop != 0; }

std::string sizeText(uint64_t bytes)
{
    if (bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string tooLarge(const std::string &file, const TraceReadLimits &limits)
{
    return file + " is too large to replay (a trace file is read up to "
        + sizeText(limits.maxFileBytes) + ")";
}

// One file's lines, handed over as they end, with a count of those that are
// no trace line.
class LineSplitter
{
public:
    LineSplitter(uint32_t file, const TraceSink &take)
        : m_file(file)
        , m_take(take)
    {
        m_line.reserve(kMaxLine);
    }

    void feed(const char *data, size_t size)
    {
        while (size > 0) {
            const char *newline = static_cast<const char *>(std::memchr(data, '\n', size));
            const size_t length = newline ? size_t(newline - data) : size;
            append(data, length);
            if (!newline)
                return;
            endLine();
            data += length + 1;
            size -= length + 1;
        }
    }
    // The last line, when the file does not end in a newline.
    void finish()
    {
        if (!m_line.empty() || m_overlong)
            endLine();
    }
    bool onlyOthersSoFar() const { return m_good == 0 && (m_bad > 0 || m_overlong); }
    size_t good() const { return m_good; }
    size_t bad() const { return m_bad; }

    void reportSkipped(const std::string &file) const
    {
        for (const uint32_t line : m_badLines)
            std::fprintf(stderr, "vesk-devsim: %s:%u: not a trace line, skipped\n", file.c_str(),
                unsigned(line));
        if (m_bad > m_badLines.size())
            std::fprintf(stderr,
                "vesk-devsim: %s: %zu more lines that are not trace lines skipped\n", file.c_str(),
                m_bad - m_badLines.size());
    }

private:
    void append(const char *data, size_t size)
    {
        if (m_overlong)
            return;
        // Too long, or a NUL: no trace line has one.
        if (m_line.size() + size > kMaxLine || std::memchr(data, '\0', size)) {
            m_overlong = true;
            m_line.clear();
            return;
        }
        m_line.append(data, size);
    }

    void endLine()
    {
        ++m_number;
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back(); // written on Windows and copied as text
        TraceEntry entry;
        entry.place = {m_file, m_number};
        if (!m_overlong && parseTraceLine(m_line, entry)) {
            ++m_good;
            m_take(entry);
        } else if (!m_line.empty() || m_overlong) {
            ++m_bad;
            if (m_badLines.size() < kMaxReported)
                m_badLines.push_back(m_number); // told once the file counts as a trace
        }
        m_line.clear();
        m_overlong = false;
    }

    uint32_t m_file;
    const TraceSink &m_take;
    std::string m_line;
    bool m_overlong = false;
    uint32_t m_number = 0;
    size_t m_good = 0;
    size_t m_bad = 0;
    std::vector<uint32_t> m_badLines;
};

// Only a regular file or a pipe: a device is no trace (/dev/zero never ends),
// and opening one, a terminal say, can do things of its own.
int openTraceFile(const std::string &file, const TraceReadLimits &limits, std::string &error)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        error = "cannot open " + file + ": " + std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = file + " is not a file (a trace is read from a regular file or a pipe)";
        return -1;
    }
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > limits.maxFileBytes) {
        error = tooLarge(file, limits);
        return -1;
    }
    // A pipe's open waits for its writer; a signal ends that wait.
    int fd = -1;
    do
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR && !stopRequested(limits));
    if (fd < 0) {
        error = stopRequested(limits) ? "stopped while opening " + file
                                      : "cannot open " + file + ": " + std::strerror(errno);
        return -1;
    }
    // It could have been replaced since it was looked at.
    if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))) {
        ::close(fd);
        error = file + " is not a file (a trace is read from a regular file or a pipe)";
        return -1;
    }
    return fd;
}

// Reads one file in blocks up to the limit (a file may grow while it is read,
// a pipe has no size to check first).
bool readTraceFile(
    const std::string &file, LineSplitter &lines, const TraceReadLimits &limits, std::string &error)
{
    const int fd = openTraceFile(file, limits, error);
    if (fd < 0)
        return false;
    std::vector<char> block(kBlockSize);
    uint64_t total = 0;
    for (;;) {
        if (stopRequested(limits)) {
            error = "stopped while reading " + file;
            break;
        }
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + file + ": " + std::strerror(errno);
            break;
        }
        if (n == 0) {
            ::close(fd);
            lines.finish();
            return true;
        }
        total += uint64_t(n);
        if (total > limits.maxFileBytes) {
            error = tooLarge(file, limits);
            break;
        }
        lines.feed(block.data(), size_t(n));
        if (total >= kProbeBytes && lines.onlyOthersSoFar()) {
            error = file + " is not a VESK trace (no trace line in its first "
                + sizeText(kProbeBytes) + ")";
            break;
        }
    }
    ::close(fd);
    return false;
}

} // namespace

bool readTrace(const std::vector<std::string> &files, const TraceSink &take, std::string &error,
    const TraceReadLimits &limits)
{
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        LineSplitter lines(uint32_t(i), take);
        if (!readTraceFile(file, lines, limits, error))
            return false;
        // A damaged line here and there is expected of a file that was mailed
        // around; a file that is mostly something else is not a trace.
        if (lines.bad() > lines.good()) {
            error = file + " is not a VESK trace (" + std::to_string(lines.bad()) + " of "
                + std::to_string(lines.bad() + lines.good()) + " lines are not trace lines)";
            return false;
        }
        lines.reportSkipped(file);
    }
    return true;
}

} // namespace devsim
