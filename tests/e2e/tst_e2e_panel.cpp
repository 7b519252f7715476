// The panel against a simulated device: the real window code and the real
// device library, talking to vesk-devsim over a pseudo-terminal.
#include "devdebugwidget.h"
#include "e2esim.h"
#include "findchild.h"
#include "veskwidget.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/resource.h>

namespace {
const QString kGreen = QStringLiteral("border-image: url(:/image/greenPot.png);");
const QString kGray = QStringLiteral("border-image: url(:/image/grayPot.png);");
constexpr int kUiTimeoutMs = 3000;
// Long enough for the labels to be laid out and painted and for a few polls.
constexpr int kSettleMs = 500;
// Showing a few short texts needs next to nothing; reading a device file named
// in markup took gigabytes.
constexpr qint64 kMaxGrowthKiB = 64 * 1024;
// Address space allowed on top of what the test already has, so that a label
// that reads an endless file fails fast instead of taking the machine's memory.
constexpr rlim_t kAddressSpaceHeadroom = rlim_t(1) << 30;

// A "Vm..." figure of this process in KiB, -1 when unknown.
qint64 memoryFigure(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak of the resident size (Linux 4.0 and later); false if the
// kernel does not allow it, leaving the peak since the process started.
bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Caps the address space while it lives, restoring the old limit after.
class AddressSpaceCap
{
public:
    explicit AddressSpaceCap(rlim_t headroom)
    {
        m_active = getrlimit(RLIMIT_AS, &m_old) == 0;
        const qint64 sizeKiB = memoryFigure("VmSize");
        if (!m_active || sizeKiB < 0)
            return;
        rlimit capped = m_old;
        capped.rlim_cur = rlim_t(sizeKiB) * 1024 + headroom;
        if (m_old.rlim_max != RLIM_INFINITY && capped.rlim_cur > m_old.rlim_max)
            capped.rlim_cur = m_old.rlim_max;
        m_active = setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_old);
    }
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;

private:
    rlimit m_old {};
    bool m_active = false;
};
} // namespace

class TestE2EPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refreshConnectPollDisconnect();
    void serialNumberRoundTrip();
    void writeNotStored_data();
    void writeNotStored();
    void markupFromDeviceShownLiterally();

private:
    template <typename T> T *main(const char *name)
    {
        return vesktest::requireChild<T>(m_window.get(), name);
    }
    template <typename T> T *service(const char *name)
    {
        return vesktest::requireChild<T>(m_service, name);
    }

    void startSim(const QStringList &arguments);
    void connectToSim();
    void disconnect();
    void openServiceWindow();

    std::unique_ptr<QTemporaryDir> m_portDir;
    std::unique_ptr<vesktest::SimProcess> m_sim;
    std::unique_ptr<VeskWidget> m_window;
    DevDebugWidget *m_service = nullptr;
};

void TestE2EPanel::init()
{
    m_portDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_portDir->isValid());
    // The library and the port watcher read the folder of virtual ports from here.
    qputenv("VESK_PORT_DIR", m_portDir->path().toLocal8Bit());
    m_window = std::make_unique<VeskWidget>();
    m_window->setDebugEnabled(true);
    m_window->show();
    m_service = m_window->findChild<DevDebugWidget *>();
    QVERIFY(m_service);
}

void TestE2EPanel::cleanup()
{
    m_window.reset();
    m_sim.reset();
    m_portDir.reset();
}

void TestE2EPanel::startSim(const QStringList &arguments)
{
    m_sim = vesktest::startSimulator(arguments);
    QVERIFY2(m_sim->started(), m_sim->errors().c_str());
}

void TestE2EPanel::connectToSim()
{
    main<QPushButton>("pushButton_refreshDevList")->click();
    auto *list = main<QComboBox>("comboBox_deviceList");
    const QString port = vesktest::portName(*m_sim);
    const int index = list->findText(port);
    QVERIFY2(index >= 0, qPrintable(port));
    list->setCurrentIndex(index);
    main<QPushButton>("pushButton_openDevice")->click();
    QCOMPARE(main<QLabel>("label_message")->text(), QStringLiteral("连接设备成功"));
    QCOMPARE(main<QLabel>("label_state")->styleSheet(), kGreen);
}

void TestE2EPanel::disconnect()
{
    main<QPushButton>("pushButton_closeDevice")->click();
    QCOMPARE(main<QLabel>("label_state")->styleSheet(), kGray);
}

void TestE2EPanel::openServiceWindow()
{
    main<QPushButton>("pushButton_debug")->click();
    QVERIFY(m_service->isVisible());
}

void TestE2EPanel::refreshConnectPollDisconnect()
{
    startSim(
        {"--name", "e2e0", "--firmware", "FW 9.8.7", "--serial", "SN-E2E-1", "--position", "4"});
    QCOMPARE(vesktest::portName(*m_sim), QStringLiteral("e2e0"));

    connectToSim();
    QCOMPARE(main<QLabel>("label_pos")->text(), QStringLiteral("当前位置：4"));
    QCOMPARE(main<QLabel>("label_devVersion")->text(), QStringLiteral("FW 9.8.7"));
    QCOMPARE(main<QLabel>("label_serialNumber")->text(), QStringLiteral("SN-E2E-1"));
    QVERIFY(!main<QPushButton>("pushButton_openDevice")->isEnabled());

    // The 100 ms monitor follows the device.
    QVERIFY(m_sim->command("pos 6"));
    QTRY_COMPARE_WITH_TIMEOUT(
        main<QLabel>("label_pos")->text(), QStringLiteral("当前位置：6"), kUiTimeoutMs);

    disconnect();
    QCOMPARE(main<QLabel>("label_message")->text(), QStringLiteral("设备断开连接"));
    QVERIFY(main<QPushButton>("pushButton_openDevice")->isEnabled());
    // Closed for real: no more polling, and the port opens again.
    QVERIFY(m_sim->command("pos 2"));
    QTest::qWait(300);
    QCOMPARE(main<QLabel>("label_pos")->text(), QStringLiteral("当前位置：6"));
    connectToSim();
    QCOMPARE(main<QLabel>("label_pos")->text(), QStringLiteral("当前位置：2"));
}

void TestE2EPanel::serialNumberRoundTrip()
{
    const QString state = m_portDir->filePath(QStringLiteral("sim-state"));
    const QStringList arguments {"--name", "e2e1", "--serial", "SN-OLD", "--state", state};
    startSim(arguments);
    connectToSim();
    QCOMPARE(main<QLabel>("label_serialNumber")->text(), QStringLiteral("SN-OLD"));
    openServiceWindow();

    service<QLineEdit>("lineEdit_serialNumber")->setText(QStringLiteral("SN-NEW-42"));
    service<QPushButton>("pushButton_writeSerial")->click();
    QCOMPARE(service<QLabel>("label_msg")->text(), QStringLiteral("设置成功"));

    service<QLineEdit>("lineEdit_serialNumber")->clear();
    service<QPushButton>("pushButton_readSerial")->click();
    QCOMPARE(service<QLabel>("label_msg")->text(), QStringLiteral("读取成功"));
    QCOMPARE(service<QLineEdit>("lineEdit_serialNumber")->text(), QStringLiteral("SN-NEW-42"));

    disconnect();
    connectToSim();
    QCOMPARE(main<QLabel>("label_serialNumber")->text(), QStringLiteral("SN-NEW-42"));

    // The device keeps it across a restart.
    disconnect();
    m_sim->stop();
    startSim(arguments);
    connectToSim();
    QCOMPARE(main<QLabel>("label_serialNumber")->text(), QStringLiteral("SN-NEW-42"));
}

void TestE2EPanel::writeNotStored_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("message");

    const QString failed = QStringLiteral("设置失败");
    QTest::newRow("too long") << QString(40, QLatin1Char('A')) << QString() << QString() << failed;
    QTest::newRow("empty") << QString() << QString() << QString() << failed;
    QTest::newRow("refused by the device") << "SN-X"
                                           << "lock on"
                                           << "lock off" << failed;
    // Sent, but neither the write nor the read-back was answered: the window
    // cannot know, and asks the user to read it back.
    QTest::newRow("device not answering")
        << "SN-X"
        << "silent on"
        << "silent off" << QStringLiteral("已发送，设备未确认，请读取核对");
}

void TestE2EPanel::writeNotStored()
{
    QFETCH(QString, serial);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, message);

    startSim({"--name", "e2e2", "--serial", "SN-KEEP"});
    connectToSim();
    openServiceWindow();
    if (!before.isEmpty())
        QVERIFY(m_sim->command(before.toStdString()));

    service<QLineEdit>("lineEdit_serialNumber")->setText(serial);
    service<QPushButton>("pushButton_writeSerial")->click();
    QCOMPARE(service<QLabel>("label_msg")->text(), message);

    if (!after.isEmpty())
        QVERIFY(m_sim->command(after.toStdString()));
    service<QPushButton>("pushButton_readSerial")->click();
    QCOMPARE(service<QLabel>("label_msg")->text(), QStringLiteral("读取成功"));
    QCOMPARE(service<QLineEdit>("lineEdit_serialNumber")->text(), QStringLiteral("SN-KEEP"));
}

void TestE2EPanel::markupFromDeviceShownLiterally()
{
    // As markup, either text would make its label read /dev/zero until memory ran out.
    const QString markup = QStringLiteral("<img src=/dev/zero>");
    startSim({"--name", "e2e3", "--firmware", markup, "--serial", markup});

    AddressSpaceCap cap(kAddressSpaceHeadroom);
    const qint64 before = memoryFigure("VmRSS");
    const bool peakReset = resetPeakResident();
    connectToSim();
    QTest::qWait(kSettleMs);
    m_window->grab();
    const qint64 peak = memoryFigure(peakReset ? "VmHWM" : "VmRSS");
    QVERIFY(before > 0 && peak > 0);
    qInfo("resident size: %lld KiB before, peak %lld KiB after", before, peak);
    QVERIFY2(peak - before < kMaxGrowthKiB, qPrintable(QString::number(peak - before)));

    // Whole as the accessible name; the label may cut it with "…".
    for (const char *name : {"label_devVersion", "label_serialNumber"}) {
        QCOMPARE(main<QLabel>(name)->accessibleName(), markup);
        QVERIFY(markup.startsWith(main<QLabel>(name)->text().remove(QStringLiteral("…"))));
    }
    QCOMPARE(main<QLabel>("label_state")->styleSheet(), kGreen);
}

QTEST_MAIN(TestE2EPanel)
#include "tst_e2e_panel.moc"
