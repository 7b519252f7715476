#ifndef SIMPROCESS_H
#define SIMPROCESS_H

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

// A child process that gets SIGTERM when the thread that started it ends, so a
// test that crashes leaves no simulator behind (the simulator starts its own
// session and outlives the end of its input). The signal follows the starting
// thread, not the process: start simulators from the main thread only.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override;

private:
    const qint64 m_parent = QCoreApplication::applicationPid();
};

// One running device simulator on a pseudo-terminal, listed as a virtual port
// in the given folder. The simulator is always ended when this goes away.
class SimProcess
{
public:
    static constexpr int kStartTimeoutMs = 5000;
    static constexpr int kCommandTimeoutMs = 3000;
    static constexpr int kStopTimeoutMs = 3000;

    explicit SimProcess(const QString &portDir);
    ~SimProcess();

    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts vesk-devsim with these options; true once it printed its port name.
    bool start(const QStringList &arguments);
    QString portName() const { return m_portName; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Sends one stdin command ("pos 5", "silent on", "unplug", ...); true when
    // the simulator answered it with "ok".
    bool command(const QString &line);

    // SIGTERM, then a kill if it does not end in time. The port goes with it.
    void stop();

    // SIGKILL: the simulator cannot clean up, so its pseudo-terminal closes
    // and its link is left dangling, as after a crash.
    void kill();

    QString errors();

private:
    bool readLine(QByteArray *line, int timeoutMs);

    QString m_portDir;
    QString m_portName;
    ChildProcess m_process;
};

#endif // SIMPROCESS_H
