/*
 * Runs the device simulator as a child process and exchanges text lines with it over its standard
 * input and output. start() comes first and takes the first output line as the port name; after
 * that, command() writes a line and waits for one answer line. Both block in readLine(), which
 * keeps the time limit.
 */
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

void ChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec. A parent that died before the
    // signal was armed shows as another parent process.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != pid_t(m_parent))
        _exit(127);
}

SimProcess::SimProcess(const QString &portDir)
    : m_portDir(portDir)
{
}

SimProcess::~SimProcess() { stop(); }

bool SimProcess::start(const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESK_PORT_DIR"), m_portDir);
    m_process.setProcessEnvironment(env);
    // Keeps stderr out of the stdout lines that readLine() takes as answers.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(VESK_DEVSIM), arguments);
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return false;
    QByteArray line;
    if (!readLine(&line, kStartTimeoutMs)) {
        stop();
        return false;
    }
    m_portName = QString::fromLocal8Bit(line);
    return !m_portName.isEmpty();
}

bool SimProcess::command(const QString &line)
{
    if (!isRunning())
        return false;
    m_process.write(line.toLocal8Bit() + '\n');
    QByteArray answer;
    return readLine(&answer, kCommandTimeoutMs) && answer.startsWith("ok");
}

void SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // At worst this takes 6 s: 3 s after SIGTERM, then 3 s after the kill.
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}

void SimProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(kStopTimeoutMs);
}

QString SimProcess::errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

bool SimProcess::readLine(QByteArray *line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        // Data can arrive without a whole line, so each wait gets only the time left: 2 s into a 3
        // s limit, 1 s. A full line that is already buffered when waiting fails or the process
        // ends is still returned.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running
            || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return m_process.canReadLine() ? readLine(line, 0) : false;
    }
    *line = m_process.readLine().trimmed();
    return true;
}
