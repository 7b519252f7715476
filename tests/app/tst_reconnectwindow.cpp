// The window while it waits for a removed port to come back: the lamp, the
// buttons and the message line, what is announced, and what ends the wait.
#include "windowfixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {
const QString kYellow = QStringLiteral("border-image: url(:/image/yellowPot.png);");
const QString kGreen = QStringLiteral("border-image: url(:/image/greenPot.png);");
const QString kGray = QStringLiteral("border-image: url(:/image/grayPot.png);");
const QString kInserted = QStringLiteral("检测到串口设备插入");
constexpr int kHandle = 5;
} // namespace

class TestReconnectWindow : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { m_window.reset(); }

    void portReturns_data();
    void portReturns();
    void readFailureStartsNoWait();
    void portReturnsWhileTheListIsOpen();

private:
    QString lamp() { return child<QLabel>("label_state")->styleSheet(); }
    QString message() { return child<QLabel>("label_message")->text(); }
    void portArrives()
    {
        QVERIFY(QMetaObject::invokeMethod(m_window.get(), "slot_serialPortInserted"));
    }
    // Other programs' terminals come and go in the watched folders.
    QStringList heard(int atLeast)
    {
        QStringList texts = announced(atLeast);
        texts.removeAll(kInserted);
        return texts;
    }
};

void TestReconnectWindow::portReturns_data()
{
    QTest::addColumn<bool>("reconnect"); // the setting
    QTest::addColumn<QString>("meanwhile"); // what happens while the port is away
    QTest::addColumn<QString>("serialThen"); // what the returning device holds
    QTest::addColumn<QString>("lampThen");
    QTest::addColumn<QString>("messageThen");
    QTest::addColumn<QString>("heardThen"); // announced on the return, if anything

    QTest::newRow("setting off") << false << ""
                                 << "SN-1" << kGray << kInserted << "";
    QTest::newRow("same device")
        << true << ""
        << "SN-1" << kGreen << "设备已重新连接"
        << "设备已重新连接，已连接，当前位置：3，固件版本：FW 1，序列号：SN-1";
    QTest::newRow("another device") << true << ""
                                    << "SN-2" << kGray << "另一台设备：SN-2"
                                    << "另一台设备：SN-2，未连接";
    QTest::newRow("Disconnect while waiting") << true << "disconnect"
                                              << "SN-1" << kGray << kInserted << "";
    // Connected to the first port, the second one's return changes nothing.
    QTest::newRow("Connect elsewhere while waiting") << true << "connect COM3"
                                                     << "SN-1" << kGreen << kInserted << "";
    // The number stored through the service window is the one compared.
    QTest::newRow("serial number written, then same")
        << true << ""
        << "SN-NEW" << kGreen << "设备已重新连接"
        << "设备已重新连接，已连接，当前位置：3，固件版本：FW 1，序列号：SN-NEW";
    QTest::newRow("serial number written, then the old one")
        << true << ""
        << "SN-1" << kGray << "另一台设备：SN-1"
        << "另一台设备：SN-1，未连接";
}

// The operator connects to the second port; its cable is pulled and plugged
// in again.
void TestReconnectWindow::portReturns()
{
    QFETCH(bool, reconnect);
    QFETCH(QString, meanwhile);
    QFETCH(QString, serialThen);
    QFETCH(QString, lampThen);
    QFETCH(QString, messageThen);
    QFETCH(QString, heardThen);
    const bool written = QByteArray(QTest::currentDataTag()).startsWith("serial number written");

    m_window->setReconnectEnabled(reconnect);
    VeskStub::setResult("openSerial", kHandle);
    VeskStub::setResult("getHolePos", 3);
    VeskStub::setBuffer("getDeviceSoftVersion", "FW 1");
    VeskStub::setBuffer("getSerialNumber", "SN-1");
    fillList("COM3,COM4");
    auto *list = child<QComboBox>("comboBox_deviceList");
    list->setCurrentIndex(1);
    emit list->activated(1);
    pressConnect();
    QCOMPARE(lamp(), kGreen);
    // While connected the box names the connected port.
    QVERIFY(!list->isEnabled());
    if (written) {
        child<QPushButton>("pushButton_debug")->click();
        auto *service = m_window->findChild<DevDebugWidget *>();
        vesktest::requireChild<QLineEdit>(service, "lineEdit_serialNumber")->setText("SN-NEW");
        vesktest::requireChild<QPushButton>(service, "pushButton_writeSerial")->click();
        QCOMPARE(child<QLabel>("label_serialNumber")->text(), QStringLiteral("SN-NEW"));
        service->hide();
    }
    heard(1);

    VeskStub::setBuffer("listPorts", "COM3");
    QVERIFY(QMetaObject::invokeMethod(
        m_window.get(), "slot_serialPortRemoved", Q_ARG(QString, QStringLiteral("COM4"))));
    QCOMPARE(message(), QStringLiteral("串口设备被移除"));
    QCOMPARE(lamp(), reconnect ? kYellow : kGray);
    QVERIFY(child<QPushButton>("pushButton_openDevice")->isEnabled());
    QVERIFY(list->isEnabled());
    QCOMPARE(child<QPushButton>("pushButton_closeDevice")->isEnabled(), reconnect);
    QCOMPARE(heard(1),
        QStringList(reconnect ? "串口设备被移除，等待设备重新连接" : "串口设备被移除，未连接"));

    if (meanwhile == QLatin1String("disconnect")) {
        child<QPushButton>("pushButton_closeDevice")->click();
        QCOMPARE(lamp(), kGray);
        QCOMPARE(message(), QStringLiteral("设备断开连接"));
    } else if (meanwhile == QLatin1String("connect COM3")) {
        list->setCurrentIndex(0);
        pressConnect();
        QCOMPARE(message(), QStringLiteral("连接设备成功"));
    }
    heard(0);

    VeskStub::clearCalls();
    VeskStub::setBuffer("listPorts", "COM3,COM4");
    VeskStub::setBuffer("getSerialNumber", serialThen.toStdString());
    portArrives();
    QCOMPARE(lamp(), lampThen);
    QCOMPARE(message(), messageThen);
    const bool reopened = messageThen != kInserted;
    QCOMPARE(int(VeskStub::callsTo("openSerial").size()), reopened ? 1 : 0);
    // The operator's choice came back with its port (but for a Connect elsewhere).
    QCOMPARE(list->currentText(), meanwhile == QLatin1String("connect COM3") ? "COM3" : "COM4");
    const bool connected = lampThen == kGreen;
    QCOMPARE(list->isEnabled(), !connected);
    QCOMPARE(child<QPushButton>("pushButton_openDevice")->isEnabled(), !connected);
    QCOMPARE(child<QPushButton>("pushButton_closeDevice")->isEnabled(), connected);
    if (reopened && connected) {
        // Polled again with the new handle; the service window has it too.
        VeskStub::clearCalls();
        QTRY_VERIFY(!VeskStub::callsTo("getHolePos").empty());
        QCOMPARE(VeskStub::callsTo("getHolePos").front().handle, kHandle);
    } else if (reopened) {
        QCOMPARE(int(VeskStub::callsTo("closeSerial").size()), 1);
    }
    QCOMPARE(heard(heardThen.isEmpty() ? 0 : 1),
        heardThen.isEmpty() ? QStringList() : QStringList(heardThen));

    // Another arrival (another port, or this one told twice) leaves the
    // result on the line for its time.
    portArrives();
    QCOMPARE(message(), messageThen);
    QCOMPARE(lamp(), lampThen);
}

// The port is still there after a read failure: waiting on it would retry a
// device that does not answer. Its removal and return change nothing.
void TestReconnectWindow::readFailureStartsNoWait()
{
    m_window->setReconnectEnabled(true);
    const QString red = QStringLiteral("border-image: url(:/image/redPot.png);");
    VeskStub::setResult("getHolePos", VESK_E_TIMEOUT);
    fillList("COM3");
    pressConnect();
    QCOMPARE(lamp(), red);
    VeskStub::setBuffer("listPorts", "");
    QVERIFY(QMetaObject::invokeMethod(
        m_window.get(), "slot_serialPortRemoved", Q_ARG(QString, QStringLiteral("COM3"))));
    QCOMPARE(lamp(), red);
    VeskStub::clearCalls();
    VeskStub::setResult("getHolePos", 3);
    VeskStub::setBuffer("listPorts", "COM3");
    portArrives();
    QVERIFY(VeskStub::callsTo("openSerial").empty());
    QCOMPARE(lamp(), red);
}

// The open list is refilled only once it closes: the returning port is still
// found, and the operator's choice comes back then.
void TestReconnectWindow::portReturnsWhileTheListIsOpen()
{
    m_window->setReconnectEnabled(true);
    VeskStub::setResult("openSerial", kHandle);
    VeskStub::setResult("getHolePos", 3);
    VeskStub::setBuffer("getSerialNumber", "SN-1");
    fillList("COM3,COM4");
    auto *list = child<QComboBox>("comboBox_deviceList");
    list->setCurrentIndex(1);
    emit list->activated(1);
    pressConnect();
    VeskStub::setBuffer("listPorts", "COM3");
    QVERIFY(QMetaObject::invokeMethod(
        m_window.get(), "slot_serialPortRemoved", Q_ARG(QString, QStringLiteral("COM4"))));
    QCOMPARE(lamp(), kYellow);

    list->showPopup();
    QTRY_VERIFY(list->view()->isVisible());
    VeskStub::setBuffer("listPorts", "COM3,COM4");
    portArrives();
    QCOMPARE(lamp(), kGreen);
    QCOMPARE(message(), QStringLiteral("设备已重新连接"));
    QCOMPARE(list->count(), 1);

    list->hidePopup();
    QTRY_COMPARE(list->count(), 2);
    QCOMPARE(list->currentText(), QStringLiteral("COM4"));
}

QTEST_MAIN(TestReconnectWindow)
#include "tst_reconnectwindow.moc"
