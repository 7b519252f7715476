// What a screen reader is told, without the user asking: each result once,
// with its reason, in the window's language; nothing for the poll; the
// position on request; the ports while arrowing; the service window's results.
#include "windowfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTranslator>

namespace {
// QStringLiteral needs VESK_BIN_DIR to be defined by the build as a string literal.
// englishAnnouncement() loads its translation from this folder.
const QString kBinDir = QStringLiteral(VESK_BIN_DIR);
} // namespace

// The tests provoke an event and compare what announced() returns with the exact texts expected,
// or with an empty list where silence is wanted. What one call returned must not come back in the
// next, so calls whose result is dropped clear away earlier speech before the step under test.
// Device results come from VeskStub and must be set before the action that uses them.
class TestAnnouncements : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { m_window.reset(); }

    void resultsAnnouncedOnce_data();
    void resultsAnnouncedOnce();
    void englishAnnouncement();
    void startUpMessageWaitsForTheWindow();
    void pollIsSilent();
    void positionOnRequest();
    void portListSpeaksPorts();
    void serviceWindowResults_data();
    void serviceWindowResults();
};

// The number of texts in "expected" is also the number of announcements asked for, so a row must
// list at least one.
void TestAnnouncements::resultsAnnouncedOnce_data()
{
    QTest::addColumn<int>("openResult");
    QTest::addColumn<int>("positionResult");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QStringList>("expected");

    // One announcement carries it all: the message, the new state, the position 3 from this row,
    // and the two buffers the test fills.
    QTest::newRow("connected")
        << 1 << 3 << ""
        << QStringList(
               "连接设备成功，已连接，当前位置：3，固件版本：FW 2.4.1，序列号：VESK-000123");
    // The lamp is not said when it stays gray.
    QTest::newRow("busy port") << int(VESK_E_BUSY) << 3 << ""
                               << QStringList("连接设备失败：串口被占用（已被其他程序或窗口打开）");
    // Green on the way to red is not news.
    QTest::newRow("read failed") << 1 << int(VESK_E_TIMEOUT) << ""
                                 << QStringList("读取设备参数失败：设备没有及时应答，读取失败");
    QTest::newRow("disconnected") << 1 << 3 << "disconnect" << QStringList("设备断开连接，未连接");
    // The Disconnect message it replaces is never heard.
    QTest::newRow("port removed") << 1 << 3 << "removal" << QStringList("串口设备被移除，未连接");
    QTest::newRow("port arrived") << 1 << 3 << "arrival" << QStringList("检测到串口设备插入");
}

// Connects with the row's results, takes the follow-up step if there is one, compares, and then
// listens a little longer for repeats.
void TestAnnouncements::resultsAnnouncedOnce()
{
    QFETCH(int, openResult);
    QFETCH(int, positionResult);
    QFETCH(QString, then);
    QFETCH(QStringList, expected);

    fillList("COM3,COM4");
    VeskStub::setResult("openSerial", openResult);
    VeskStub::setResult("getHolePos", positionResult);
    VeskStub::setBuffer("getDeviceSoftVersion", "FW 2.4.1");
    VeskStub::setBuffer("getSerialNumber", "VESK-000123");
    pressConnect();
    if (!then.isEmpty()) {
        // Takes away what connecting said, so that the comparison below sees the follow-up step
        // alone.
        announced(1);
        if (then == QLatin1String("disconnect"))
            child<QPushButton>("pushButton_closeDevice")->click();
        else if (then == QLatin1String("removal"))
            QMetaObject::invokeMethod(
                m_window.get(), "slot_serialPortRemoved", Q_ARG(QString, QStringLiteral("COM3")));
        else {
            // Lifts the check for repeats at the end, for this row only.
            m_arrivalMade = true;
            QMetaObject::invokeMethod(m_window.get(), "slot_serialPortInserted");
        }
    }
    QCOMPARE(announced(expected.size()), expected);
    // Nothing is said again later.
    QTest::qWait(50);
    // (An arrival's could be another program's.)
    const QStringList later = announced();
    // Looks just for the expected text coming again; a different later announcement does not fail
    // the row.
    QVERIFY2(m_arrivalMade || !later.contains(expected.first()), qPrintable(later.join("|")));
}

void TestAnnouncements::englishAnnouncement()
{
    QTranslator english;
    QVERIFY(english.load(kBinDir + QStringLiteral("/trans_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    // Built after the translator is installed, because texts set during construction are
    // translated at that moment; the window from init() was made without it.
    m_window = std::make_unique<VeskWidget>();
    showActive(m_window.get());
    fillList("COM3");
    VeskStub::setResult("openSerial", VESK_E_BUSY);
    pressConnect();
    const QStringList seen = announced(1);
    // Removed before the first comparison, since a failing one returns from the test. The buttons
    // below must still show the English they were given earlier.
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(seen,
        QStringList(QStringLiteral(
            "Connecting failed: serial port busy (open in another program or window)")));
    QCOMPARE(child<QPushButton>("pushButton_openDevice")->text(), QStringLiteral("Connect"));
    QCOMPARE(child<QPushButton>("pushButton_closeDevice")->text(), QStringLiteral("Disconnect"));
}

void TestAnnouncements::startUpMessageWaitsForTheWindow()
{
    // A message made while the window is built (the trace, the command line).
    m_window = std::make_unique<VeskWidget>();
    QVERIFY(QMetaObject::invokeMethod(
        m_window.get(), "slot_showMsg", Q_ARG(QString, QStringLiteral("跟踪文件无法写入"))));
    // The message must be held back and not dropped: the same text is expected once the window is
    // shown.
    QCOMPARE(announced(), QStringList());
    showActive(m_window.get());
    QCOMPARE(announced(1), QStringList("跟踪文件无法写入"));
}

void TestAnnouncements::pollIsSilent()
{
    fillList("COM3");
    VeskStub::setResult("openSerial", 1);
    pressConnect();
    announced(1);
    // One result for each of the three polls below, so the label must end at 6.
    VeskStub::queueResults("getHolePos", {4, 5, 6});
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(m_window.get(), "slot_MonitorTimeout");
    // Shows that the polls did reach the window; without this, silence could just mean that
    // nothing was polled.
    QCOMPARE(child<QLabel>("label_pos")->text(), QStringLiteral("当前位置：6"));
    QCOMPARE(announced(), QStringList());
}

void TestAnnouncements::positionOnRequest()
{
    // Before any device: the state, not a stale number.
    QTest::keyClick(m_window.get(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(announced(1), QStringList("未连接"));

    fillList("COM3");
    VeskStub::setResult("openSerial", 1);
    pressConnect();
    VeskStub::setResult("getHolePos", 7);
    // The poll brings in 7 after connecting, so an answer with the position read at connection
    // would fail.
    QMetaObject::invokeMethod(m_window.get(), "slot_MonitorTimeout");
    announced(1);
    // Sent to the focused control, not to the window as before: the shortcut has to work from
    // inside a child as well.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(announced(1), QStringList("当前位置：7"));
}

void TestAnnouncements::portListSpeaksPorts()
{
    // A port's description comes after its name; one without says the name only.
    VeskStub::setDescription("COM4", "desc=USB Serial Port\tvid=0403\tpid=6001");
    fillList("COM3,COM4,COM5");
    auto *combo = child<QComboBox>("comboBox_deviceList");
    combo->setFocus();
    // Drops what filling the list and moving the focus may have said.
    announced();
    QTest::keyClick(combo, Qt::Key_Down);
    // The description is put together from the fields: desc first, then vid and pid joined by a
    // colon, 0403:6001.
    QCOMPARE(announced(1), QStringList("COM4，USB Serial Port, 0403:6001"));
    QTest::keyClick(combo, Qt::Key_End);
    QCOMPARE(announced(1), QStringList("COM5"));
    // At the end nothing changes, and nothing is said.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(announced(), QStringList());
    // A refilled list (refresh, arrival) speaks no port of its own.
    fillList("COM3,COM4,COM5,COM6");
    QCOMPARE(announced(), QStringList());
}

// "read" picks both the button and the library call that gets the result: getSerialNumber when
// true, writeDevSerial when false. A result of 0 is success.
void TestAnnouncements::serviceWindowResults_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("expected");

    QTest::newRow("read") << true << 0 << "读取成功，序列号：VESK-000123";
    // A failed read speaks the code's number, -10, before the reason; a failed write gives the
    // reason alone.
    QTest::newRow("read failed") << true << int(VESK_E_BAD_HANDLE)
                                 << "读取失败:-10：设备句柄无效或已关闭";
    QTest::newRow("written") << false << 0 << "设置成功";
    QTest::newRow("write failed") << false << int(VESK_E_REFUSED) << "设置失败：设备拒绝了该请求";
    // Neither success nor failure: the user is told that the number was sent without confirmation
    // and should be read back.
    QTest::newRow("write unconfirmed")
        << false << int(VESK_E_UNCONFIRMED) << "已发送，设备未确认，请读取核对";
}

void TestAnnouncements::serviceWindowResults()
{
    QFETCH(bool, read);
    QFETCH(int, result);
    QFETCH(QString, expected);

    child<QPushButton>("pushButton_debug")->click();
    auto *service = m_window->findChild<DevDebugWidget *>();
    showActive(service);
    announced();
    VeskStub::setBuffer("getSerialNumber", "VESK-000123");
    VeskStub::setResult(read ? "getSerialNumber" : "writeDevSerial", result);
    // Differs from the number in the stub on purpose of the read row: VESK-000123 can then only
    // come from the read, not from text already in the field.
    vesktest::requireChild<QLineEdit>(service, "lineEdit_serialNumber")->setText("VESK-1");
    vesktest::requireChild<QPushButton>(
        service, read ? "pushButton_readSerial" : "pushButton_writeSerial")
        ->click();
    QCOMPARE(announced(1), QStringList(expected));
}

QTEST_MAIN(TestAnnouncements)
#include "tst_announcements.moc"
