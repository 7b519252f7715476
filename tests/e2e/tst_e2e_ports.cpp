// Serial ports coming and going while the panel runs: the real window code,
// its port watcher and the real device library against vesk-devsim.
#include "e2esim.h"
#include "findchild.h"
#include "veskwidget.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

using vesktest::SimProcess;

namespace {
const QString kGray = QStringLiteral("border-image: url(:/image/grayPot.png);");
const QString kGreen = QStringLiteral("border-image: url(:/image/greenPot.png);");
const QString kRed = QStringLiteral("border-image: url(:/image/redPot.png);");
const QString kYellow = QStringLiteral("border-image: url(:/image/yellowPot.png);");
const QString kInsertedText = QStringLiteral("检测到串口设备插入");
const QString kRemovedText = QStringLiteral("串口设备被移除");
constexpr int kUiTimeoutMs = 3000;
// Long enough for a second, unwanted report of the same change to arrive.
constexpr int kQuietMs = 300;
// How long the panel is watched after a removal: ten ticks of its monitor,
// counted rather than timed, since a busy machine delays them. The wait for
// them fails only if the monitor has stopped.
constexpr int kWatchedTicks = 10;
constexpr int kMonitorMs = 100;
constexpr int kTicksTimeoutMs = 3 * kWatchedTicks * kMonitorMs;
// With this seed and a loss rate of one half, the simulator answers the
// handshake and then loses a byte of its first position answer.
const QStringList kFailsAfterHandshake {"--drop", "0.5", "--seed", "4"};

// The watcher logs every change it reports: "串口连接" for an arrival,
// "串口断开" and the name for a removal. Counting those lines counts the
// signals without reaching into the window.
QStringList g_reports;
QtMessageHandler g_previousHandler = nullptr;

void recordReports(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && message.contains(QStringLiteral("串口连接")))
        g_reports << QStringLiteral("inserted");
    else if (type == QtDebugMsg && message.contains(QStringLiteral("串口断开")))
        g_reports << QStringLiteral("removed ") + message.section(QLatin1Char('"'), 1, 1);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

class TestE2EPorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void arrivalRefreshesList();
    void removalOfConnectedPort_data();
    void removalOfConnectedPort();
    void removalOfOtherPortOnlyRefreshes();
    void removalAfterReadFailedOnlyRefreshes();
    void portNameNotValidText();
    void listLongerThan1KiB();
    void arrivalKeepsChoice();
    void portReturns_data();
    void portReturns();

private:
    template <typename T> T *main(const char *name)
    {
        return vesktest::requireChild<T>(m_window.get(), name);
    }

    SimProcess *startSim(const QStringList &arguments);
    void waitUntilListed(const QStringList &ports);
    void connectTo(const QString &port);
    QStringList listedPorts();
    QString lamp() { return main<QLabel>("label_state")->styleSheet(); }
    QString message() { return main<QLabel>("label_message")->text(); }
    QString position() { return main<QLabel>("label_pos")->text(); }
    int reportCount(const QString &report) const { return g_reports.count(report); }

    std::unique_ptr<QTemporaryDir> m_portDir;
    std::vector<std::unique_ptr<SimProcess>> m_sims;
    std::unique_ptr<VeskWidget> m_window;
    // label_pos as it stood right after each tick of the position monitor.
    QStringList m_polled;
};

void TestE2EPorts::initTestCase() { g_previousHandler = qInstallMessageHandler(recordReports); }

void TestE2EPorts::cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }

void TestE2EPorts::init()
{
    m_portDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_portDir->isValid());
    // The watcher reads the folder of virtual ports once, when it is built.
    qputenv("VESK_PORT_DIR", m_portDir->path().toLocal8Bit());
    g_reports.clear();
    m_polled.clear();
    m_window = std::make_unique<VeskWidget>();
    m_window->show();

    // Connected after the window's own slot, so this sees every polled value.
    QTimer *monitor = nullptr;
    for (QTimer *timer : m_window->findChildren<QTimer *>()) {
        if (timer->interval() == kMonitorMs)
            monitor = timer;
    }
    QVERIFY(monitor);
    connect(monitor, &QTimer::timeout, this, [this] { m_polled << position(); });
}

void TestE2EPorts::cleanup()
{
    m_window.reset();
    m_sims.clear();
    m_portDir.reset();
}

SimProcess *TestE2EPorts::startSim(const QStringList &arguments)
{
    m_sims.push_back(vesktest::startSimulator(arguments));
    SimProcess *sim = m_sims.back().get();
    if (!sim->started())
        qWarning("simulator did not start: %s", sim->errors().c_str());
    return sim;
}

// Lets the watcher see the new ports before anything else happens, so that
// its refresh of the list does not land in the middle of a test.
void TestE2EPorts::waitUntilListed(const QStringList &ports)
{
    for (const QString &port : ports)
        QTRY_VERIFY2_WITH_TIMEOUT(listedPorts().contains(port), qPrintable(port), kUiTimeoutMs);
    QTest::qWait(kQuietMs);
}

QStringList TestE2EPorts::listedPorts()
{
    auto *list = main<QComboBox>("comboBox_deviceList");
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->itemText(i);
    return names;
}

void TestE2EPorts::connectTo(const QString &port)
{
    main<QPushButton>("pushButton_refreshDevList")->click();
    auto *list = main<QComboBox>("comboBox_deviceList");
    const int index = list->findText(port);
    QVERIFY2(index >= 0, qPrintable(port));
    list->setCurrentIndex(index);
    main<QPushButton>("pushButton_openDevice")->click();
}

void TestE2EPorts::arrivalRefreshesList()
{
    QVERIFY(listedPorts().isEmpty());

    SimProcess *sim = startSim({"--name", "e2eIn"});
    QVERIFY(sim->started());
    QTRY_VERIFY_WITH_TIMEOUT(listedPorts().contains(QStringLiteral("e2eIn")), kUiTimeoutMs);
    QCOMPARE(message(), kInsertedText);
    QTest::qWait(kQuietMs);
    QCOMPARE(reportCount(QStringLiteral("inserted")), 1);

    // Pulled and plugged in again: one removal, then one more arrival.
    QVERIFY(sim->command("unplug"));
    QTRY_VERIFY_WITH_TIMEOUT(!listedPorts().contains(QStringLiteral("e2eIn")), kUiTimeoutMs);
    main<QLabel>("label_message")->clear();
    QVERIFY(sim->command("plug"));
    QTRY_VERIFY_WITH_TIMEOUT(listedPorts().contains(QStringLiteral("e2eIn")), kUiTimeoutMs);
    QCOMPARE(message(), kInsertedText);
    QTest::qWait(kQuietMs);
    QCOMPARE(g_reports, QStringList({"inserted", "removed e2eIn", "inserted"}));
}

void TestE2EPorts::removalOfConnectedPort_data()
{
    QTest::addColumn<QString>("how");

    // The port goes first, then the line dies, as with a pulled cable.
    QTest::newRow("unplugged") << "unplug";
    // The simulator removes its port on the way out.
    QTest::newRow("terminated") << "terminate";
    // No clean-up: the line dies and the link is left pointing nowhere.
    QTest::newRow("killed") << "kill";
}

void TestE2EPorts::removalOfConnectedPort()
{
    QFETCH(QString, how);

    SimProcess *sim = startSim({"--name", "e2eGo", "--position", "3"});
    QVERIFY(sim->started());
    waitUntilListed({QStringLiteral("e2eGo")});
    connectTo(QStringLiteral("e2eGo"));
    QCOMPARE(lamp(), kGreen);
    QVERIFY(sim->command("pos 4"));
    QTRY_COMPARE_WITH_TIMEOUT(position(), QStringLiteral("当前位置：4"), kUiTimeoutMs);

    m_polled.clear();
    if (how == QLatin1String("unplug"))
        QVERIFY(sim->command("unplug"));
    else if (how == QLatin1String("terminate"))
        sim->stop();
    else
        sim->kill();

    QTRY_COMPARE_WITH_TIMEOUT(lamp(), kGray, kUiTimeoutMs);
    QCOMPARE(message(), kRemovedText);
    QVERIFY(main<QPushButton>("pushButton_openDevice")->isEnabled());
    QVERIFY(!main<QPushButton>("pushButton_closeDevice")->isEnabled());
    QVERIFY(!listedPorts().contains(QStringLiteral("e2eGo")));
    // The killed simulator's link still names its terminal's number, which the
    // next pseudo-terminal opened on this machine (tests run in parallel) may
    // take again and bring the port back. The removal is seen: drop the link.
    QFile::remove(m_portDir->filePath(QStringLiteral("e2eGo")));

    // Polling stops with the removal: the last good position stays, and no
    // error code of the vanished device ever shows up as a position.
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_polled.size() >= kWatchedTicks, "the monitor did not tick", kTicksTimeoutMs);
    for (const QString &text : qAsConst(m_polled))
        QVERIFY2(text == QStringLiteral("当前位置：4"), qPrintable(m_polled.join(", ")));
    QCOMPARE(g_reports, QStringList({"inserted", "removed e2eGo"}));
    QCOMPARE(message(), kRemovedText);
}

void TestE2EPorts::removalOfOtherPortOnlyRefreshes()
{
    SimProcess *kept = startSim({"--name", "e2eKeep", "--position", "2"});
    SimProcess *other = startSim({"--name", "e2eOther"});
    QVERIFY(kept->started() && other->started());
    waitUntilListed({QStringLiteral("e2eKeep"), QStringLiteral("e2eOther")});
    connectTo(QStringLiteral("e2eKeep"));
    QCOMPARE(lamp(), kGreen);
    const QString connected = message();

    QVERIFY(other->command("unplug"));
    QTRY_VERIFY_WITH_TIMEOUT(!listedPorts().contains(QStringLiteral("e2eOther")), kUiTimeoutMs);
    QCOMPARE(g_reports.filter(QStringLiteral("removed")), QStringList({"removed e2eOther"}));
    QCOMPARE(lamp(), kGreen);
    QCOMPARE(message(), connected);
    QVERIFY(!main<QPushButton>("pushButton_openDevice")->isEnabled());
    QVERIFY(main<QPushButton>("pushButton_closeDevice")->isEnabled());

    // Still polling the device that stayed.
    QVERIFY(kept->command("pos 7"));
    QTRY_COMPARE_WITH_TIMEOUT(position(), QStringLiteral("当前位置：7"), kUiTimeoutMs);
}

void TestE2EPorts::removalAfterReadFailedOnlyRefreshes()
{
    SimProcess *sim = startSim(QStringList {"--name", "e2eFail"} + kFailsAfterHandshake);
    QVERIFY(sim->started());
    waitUntilListed({QStringLiteral("e2eFail")});
    connectTo(QStringLiteral("e2eFail"));
    QVERIFY2(lamp() == kRed, "the simulator no longer fails right after the handshake");
    const QString failed = message();
    QCOMPARE(failed, QStringLiteral("读取设备参数失败"));

    QVERIFY(sim->command("unplug"));
    QTRY_VERIFY_WITH_TIMEOUT(!listedPorts().contains(QStringLiteral("e2eFail")), kUiTimeoutMs);
    QCOMPARE(g_reports.filter(QStringLiteral("removed")), QStringList({"removed e2eFail"}));
    QCOMPARE(lamp(), kRed);
    QCOMPARE(message(), failed);
    QVERIFY(!main<QPushButton>("pushButton_openDevice")->isEnabled());
    QVERIFY(main<QPushButton>("pushButton_closeDevice")->isEnabled());
}

void TestE2EPorts::portNameNotValidText()
{
    SimProcess *sim = startSim({"--name", "e2eRaw", "--position", "5"});
    QVERIFY(sim->started());
    waitUntilListed({QStringLiteral("e2eRaw")});
    // A link name that is not valid UTF-8, taken over from the simulator's link.
    const QByteArray folder = QFile::encodeName(m_portDir->path());
    const QByteArray raw = folder + "/e2e\xE9";
    QCOMPARE(std::rename((folder + "/e2eRaw").constData(), raw.constData()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!listedPorts().contains(QStringLiteral("e2eRaw")), kUiTimeoutMs);

    // Picked as the operator sees it.
    const QString shown = QString::fromLocal8Bit("e2e\xE9");
    auto *list = main<QComboBox>("comboBox_deviceList");
    QTRY_VERIFY_WITH_TIMEOUT(list->findText(shown) >= 0, kUiTimeoutMs);
    QTest::qWait(kQuietMs);
    list->setCurrentIndex(list->findText(shown));
    main<QPushButton>("pushButton_openDevice")->click();
    QCOMPARE(message(), QStringLiteral("连接设备成功"));
    QCOMPARE(lamp(), kGreen);
    QCOMPARE(position(), QStringLiteral("当前位置：5"));

    // Its removal is recognised as the connected port's.
    QCOMPARE(::unlink(raw.constData()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(lamp(), kGray, kUiTimeoutMs);
    QCOMPARE(message(), kRemovedText);
}

void TestE2EPorts::listLongerThan1KiB()
{
    SimProcess *sim = startSim({"--name", "e2eLong", "--position", "6"});
    QVERIFY(sim->started());
    waitUntilListed({QStringLiteral("e2eLong")});
    // 18 more links of 57 bytes to the same terminal: the names need 1 KiB and more.
    const QString terminal = QFile::symLinkTarget(m_portDir->filePath(QStringLiteral("e2eLong")));
    QVERIFY(!terminal.isEmpty());
    QStringList names {QStringLiteral("e2eLong")};
    for (int i = 0; i < 18; ++i) {
        const QString name
            = QStringLiteral("e2e-long-port-name-%1").arg(i, 38, 10, QLatin1Char('0'));
        QCOMPARE(name.size(), 57);
        QVERIFY(QFile::link(terminal, m_portDir->filePath(name)));
        names << name;
    }
    QVERIFY(names.join(QLatin1Char(',')).size() > 1024);

    // The machine's own serial ports are listed too.
    main<QPushButton>("pushButton_refreshDevList")->click();
    const QStringList listed = listedPorts();
    for (const QString &name : qAsConst(names))
        QVERIFY2(listed.contains(name), qPrintable(name));

    connectTo(names.last());
    QCOMPARE(lamp(), kGreen);
    QCOMPARE(position(), QStringLiteral("当前位置：6"));
}

void TestE2EPorts::arrivalKeepsChoice()
{
    QVERIFY(startSim({"--name", "e2eKeepA", "--serial", "SN-A"})->started());
    QVERIFY(startSim({"--name", "e2eKeepB", "--serial", "SN-B"})->started());
    waitUntilListed({QStringLiteral("e2eKeepA"), QStringLiteral("e2eKeepB")});
    auto *list = main<QComboBox>("comboBox_deviceList");
    list->setCurrentIndex(list->findText(QStringLiteral("e2eKeepB")));

    // Arrives ahead of both in the list.
    QVERIFY(startSim({"--name", "e2eKeep0", "--serial", "SN-0"})->started());
    QTRY_VERIFY_WITH_TIMEOUT(listedPorts().contains(QStringLiteral("e2eKeep0")), kUiTimeoutMs);
    QCOMPARE(list->currentText(), QStringLiteral("e2eKeepB"));

    main<QPushButton>("pushButton_openDevice")->click();
    QCOMPARE(lamp(), kGreen);
    QCOMPARE(main<QLabel>("label_serialNumber")->text(), QStringLiteral("SN-B"));
}

void TestE2EPorts::portReturns_data()
{
    QTest::addColumn<bool>("reconnect"); // config.ini's [connection] reconnect
    QTest::addColumn<QString>("serialThen"); // the simulator's serial number when plugged back
    QTest::addColumn<QString>("lampThen");
    QTest::addColumn<QString>("messageThen");

    QTest::newRow("off: nothing happens") << false << "SN-R1" << kGray << kInsertedText;
    QTest::newRow("on, same device") << true << "SN-R1" << kGreen << "设备已重新连接";
    QTest::newRow("on, another device") << true << "SN-R2" << kGray << "另一台设备：SN-R2";
}

// The cable of the second port is pulled and plugged in again.
void TestE2EPorts::portReturns()
{
    QFETCH(bool, reconnect);
    QFETCH(QString, serialThen);
    QFETCH(QString, lampThen);
    QFETCH(QString, messageThen);

    m_window->setReconnectEnabled(reconnect);
    QVERIFY(startSim({"--name", "e2eBackA", "--serial", "SN-A"})->started());
    SimProcess *sim = startSim({"--name", "e2eBackB", "--serial", "SN-R1", "--position", "5"});
    QVERIFY(sim->started());
    waitUntilListed({QStringLiteral("e2eBackA"), QStringLiteral("e2eBackB")});
    connectTo(QStringLiteral("e2eBackB"));
    QCOMPARE(lamp(), kGreen);
    auto *list = main<QComboBox>("comboBox_deviceList");
    auto *connectButton = main<QPushButton>("pushButton_openDevice");
    auto *disconnectButton = main<QPushButton>("pushButton_closeDevice");

    QVERIFY(sim->command("unplug"));
    QTRY_VERIFY_WITH_TIMEOUT(!listedPorts().contains(QStringLiteral("e2eBackB")), kUiTimeoutMs);
    QCOMPARE(message(), kRemovedText);
    QCOMPARE(lamp(), reconnect ? kYellow : kGray);
    QVERIFY(connectButton->isEnabled());
    QCOMPARE(disconnectButton->isEnabled(), reconnect);

    QVERIFY(sim->command("serial " + serialThen.toStdString()));
    QVERIFY(sim->command("pos 6"));
    QVERIFY(sim->command("plug"));
    // The operator's choice comes back with its port, with the setting or without.
    QTRY_COMPARE_WITH_TIMEOUT(list->currentText(), QStringLiteral("e2eBackB"), kUiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(message(), messageThen, kUiTimeoutMs);
    QCOMPARE(lamp(), lampThen);
    const bool connected = lampThen == kGreen;
    QCOMPARE(connectButton->isEnabled(), !connected);
    QCOMPARE(list->isEnabled(), !connected);
    QCOMPARE(disconnectButton->isEnabled(), connected);
    if (connected) {
        // Read again, and polled again.
        QCOMPARE(main<QLabel>("label_serialNumber")->text(), QStringLiteral("SN-R1"));
        QVERIFY(sim->command("pos 7"));
        QTRY_COMPARE_WITH_TIMEOUT(position(), QStringLiteral("当前位置：7"), kUiTimeoutMs);
    } else {
        // Nobody holds the port: Connect opens it, whatever is there.
        QCOMPARE(position(), QStringLiteral("当前位置：5"));
        connectButton->click();
        QCOMPARE(lamp(), kGreen);
        QCOMPARE(main<QLabel>("label_serialNumber")->text(), serialThen);
    }
}

QTEST_MAIN(TestE2EPorts)
#include "tst_e2e_ports.moc"
