// A window session against a faulty simulator, traced, then played back by
// vesk-devsim --replay: the same clicks show the same texts in the same order.
#include "devdebugwidget.h"
#include "e2esim.h"
#include "findchild.h"
#include "veskwidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using vesktest::SimProcess;

namespace {

// The 100 ms monitor's polls come as the clock falls; the test polls itself so
// that both sessions make the same requests.
constexpr int kMonitorMs = 100;
constexpr int kPollsPerConnection = 3;
constexpr int kConnections = 6;
// The connection during which the device stops answering for a while.
constexpr int kSilentConnection = 2;
const QString kGreen = QStringLiteral("border-image: url(:/image/greenPot.png);");

// The library takes the trace file from the environment at its first call.
QTemporaryDir &traceDir()
{
    static QTemporaryDir dir;
    return dir;
}
const QString g_tracePath = traceDir().filePath(QStringLiteral("window.trace"));
const bool g_traceSet = qputenv("VESK_TRACE", g_tracePath.toLocal8Bit());

} // namespace

class TestE2EReplay : public QObject
{
    Q_OBJECT

private slots:
    void windowSessionReplays();

private:
    QStringList session(SimProcess *console);

    bool m_consoleFailed = false;
};

// Connects, polls, reads and writes the serial number and disconnects a few
// times, noting what the window shows after each step. console, when given,
// makes the device fall silent for a while.
QStringList TestE2EReplay::session(SimProcess *console)
{
    QStringList shown;
    VeskWidget window;
    window.setDebugEnabled(true);
    window.show();
    for (QTimer *timer : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (timer->interval() == kMonitorMs)
            timer->stop();
    }
    auto *service = window.findChild<DevDebugWidget *>();
    auto child
        = [&window](const char *name) { return vesktest::requireChild<QWidget>(&window, name); };
    auto text = [&window](const char *name) {
        return vesktest::requireChild<QLabel>(&window, name)->text();
    };
    auto serviceText = [service](const char *name) {
        return vesktest::requireChild<QLabel>(service, name)->text();
    };
    auto *serialEdit = vesktest::requireChild<QLineEdit>(service, "lineEdit_serialNumber");

    int connected = 0;
    for (int round = 1; round <= kConnections; ++round) {
        qobject_cast<QPushButton *>(child("pushButton_refreshDevList"))->click();
        auto *list = vesktest::requireChild<QComboBox>(&window, "comboBox_deviceList");
        list->setCurrentIndex(list->findText(QStringLiteral("replay0")));
        qobject_cast<QPushButton *>(child("pushButton_openDevice"))->click();
        shown << QStringLiteral("open: %1 | %2 | %3 | %4 | %5")
                     .arg(text("label_message"), child("label_state")->styleSheet(),
                         text("label_pos"), text("label_devVersion"), text("label_serialNumber"));
        // A failed read closes the device but leaves Disconnect enabled (and Connect
        // not), so the lamp tells, and Disconnect is clicked either way.
        auto closeDevice = [&] {
            if (child("pushButton_closeDevice")->isEnabled())
                qobject_cast<QPushButton *>(child("pushButton_closeDevice"))->click();
            shown << QStringLiteral("closed: ") + text("label_message");
        };
        if (child("label_state")->styleSheet() != kGreen) {
            closeDevice();
            continue;
        }
        const bool silent = ++connected == kSilentConnection;
        if (console && silent)
            m_consoleFailed |= !console->command("silent on");
        // Only until a poll fails: after that the library waits only briefly,
        // and whether an answer keeps within that depends on the load.
        for (int poll = 0; poll < kPollsPerConnection; ++poll) {
            QMetaObject::invokeMethod(&window, "slot_MonitorTimeout");
            shown << QStringLiteral("poll: ") + text("label_pos");
            if (text("label_pos").contains('-'))
                break;
        }
        if (console && silent)
            m_consoleFailed |= !console->command("silent off");
        vesktest::requireChild<QPushButton>(service, "pushButton_readSerial")->click();
        shown << QStringLiteral("read: %1 %2").arg(serviceText("label_msg"), serialEdit->text());
        serialEdit->setText(QStringLiteral("SN-W-%1").arg(round));
        vesktest::requireChild<QPushButton>(service, "pushButton_writeSerial")->click();
        shown << QStringLiteral("write: ") + serviceText("label_msg");
        closeDevice();
    }
    return shown;
}

void TestE2EReplay::windowSessionReplays()
{
    QVERIFY(traceDir().isValid() && g_traceSet);
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    qputenv("VESK_PORT_DIR", ports.path().toLocal8Bit());

    QStringList recorded;
    {
        const auto sim = vesktest::startSimulator({"--name", "replay0", "--serial", "SN-REC",
            "--position", "3", "--corrupt", "0.1", "--drop", "0.05", "--garbage", "--seed", "5"});
        QVERIFY2(sim->started(), sim->errors().c_str());
        recorded = session(sim.get());
    }
    QVERIFY(!m_consoleFailed);
    // Copied before the replay's own traffic is traced behind it.
    const QString trace = traceDir().filePath(QStringLiteral("recorded.trace"));
    QVERIFY(QFile::copy(g_tracePath, trace));
    // The faults the session is about: a damaged answer, a silent device, success.
    const QString all = recorded.join('\n');
    QVERIFY2(all.contains(QStringLiteral("当前位置：-6")), qPrintable(all)); // timed out
    QVERIFY2(all.contains(QStringLiteral("设置成功")), qPrintable(all));
    QFile traceFile(trace);
    QVERIFY(traceFile.open(QIODevice::ReadOnly));
    const QByteArray traced = traceFile.readAll();
    QVERIFY(traced.contains(" bad-answer ") && traced.contains(" resync "));

    const auto replay = vesktest::startSimulator(
        {"--name", "replay0", "--serial", "SN-MODEL", "--replay", trace, "--speed", "0"});
    QVERIFY2(replay->started(), replay->errors().c_str());
    const QStringList replayed = session(nullptr);
    replay->stop();
    const std::string errors = replay->errors();
    QVERIFY2(errors.find("diverged") == std::string::npos, errors.c_str());
    QCOMPARE(replayed, recorded);
}

QTEST_MAIN(TestE2EReplay)
#include "tst_e2e_replay.moc"
