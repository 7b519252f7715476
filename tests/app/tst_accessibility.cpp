// The windows as a screen reader and a keyboard-only user meet them: where the
// focus goes, the Tab order, what is announced for each result (and nothing
// for the poll), the help link as a control, names and descriptions as plain
// text. Announcements are read from Qt's own accessibility events.
#include "devdebugwidget.h"
#include "findchild.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
const QString kBinDir = QStringLiteral(VESK_BIN_DIR);

// The announcements a screen reader has been given since the last look: the
// notifications that appeared in a window's status bar, with their texts.
QStringList newAnnouncements(QWidget *window, QList<QPointer<QObject>> *seen)
{
    QStringList texts;
    QList<QAccessibleInterface *> all;
    std::function<void(QAccessibleInterface *)> walkTree = [&](QAccessibleInterface *iface) {
        all << iface;
        for (int i = 0; i < iface->childCount(); ++i)
            if (QAccessibleInterface *child = iface->child(i))
                walkTree(child);
    };
    walkTree(QAccessible::queryAccessibleInterface(window));
    for (QAccessibleInterface *iface : qAsConst(all)) {
        if (iface->role() != QAccessible::Notification || iface->state().invisible
            || seen->contains(iface->object()))
            continue;
        seen->append(iface->object());
        // Spoken without a role only inside a status bar.
        QAccessibleInterface *parent = iface->parent();
        texts << ((parent && parent->role() == QAccessible::StatusBar)
                ? iface->text(QAccessible::Name)
                : QStringLiteral("(outside a status bar) ") + iface->text(QAccessible::Name));
    }
    return texts;
}

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

void walk(QAccessibleInterface *iface, QList<QAccessibleInterface *> *all)
{
    all->append(iface);
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface *child = iface->child(i))
            walk(child, all);
    }
}
} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void focusFollowsTheWork_data();
    void focusFollowsTheWork();
    void tabOrderIsReadingOrder();
    void serviceWindowTabOrderAndName();

    void resultsAnnouncedOnce_data();
    void resultsAnnouncedOnce();
    void englishAnnouncement();
    void pollIsSilent();
    void positionOnRequest();
    void portListSpeaksPorts();
    void serviceWindowResults_data();
    void serviceWindowResults();

    void helpLinkByKeyboard_data();
    void helpLinkByKeyboard();
    void helpLinkAction();
    void namesAndDescriptionsArePlain();

private:
    template <typename T> T *child(const char *name)
    {
        return vesktest::requireChild<T>(m_window.get(), name);
    }
    void showActive(QWidget *window);
    void fillList(const std::string &ports);
    void pressConnect();
    // Lets the announcements of the last action be made, then takes them.
    QStringList announced();
    QStringList focusRound(QWidget *window, int steps);

    std::unique_ptr<VeskWidget> m_window;
    QList<QPointer<QObject>> m_seen;
};

void TestAccessibility::init()
{
    VeskStub::reset();
    m_window = std::make_unique<VeskWidget>();
    m_window->setDebugEnabled(true);
    showActive(m_window.get());
    announced();
    VeskStub::clearCalls();
}

void TestAccessibility::cleanup() { m_window.reset(); }

void TestAccessibility::showActive(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

void TestAccessibility::fillList(const std::string &ports)
{
    VeskStub::setBuffer("listPorts", ports);
    child<QPushButton>("pushButton_refreshDevList")->click();
}

void TestAccessibility::pressConnect()
{
    auto *connect = child<QPushButton>("pushButton_openDevice");
    connect->setFocus();
    // As a keyboard user does: the focus is on the button that is pressed.
    QTest::keyClick(connect, Qt::Key_Space);
}

QStringList TestAccessibility::announced()
{
    // An announcement is made once the slot that made the result returns.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QStringList seen = newAnnouncements(m_window.get(), &m_seen);
    if (auto *service = m_window->findChild<DevDebugWidget *>())
        seen << newAnnouncements(service, &m_seen);
    return seen;
}

QStringList TestAccessibility::focusRound(QWidget *window, int steps)
{
    QStringList names;
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        names << (focused && focused->window() == window ? focused->objectName() : QString());
    }
    return names;
}

void TestAccessibility::focusFollowsTheWork_data()
{
    QTest::addColumn<int>("openResult");
    QTest::addColumn<int>("positionResult");
    QTest::addColumn<QString>("then"); // "", "disconnect" or "removal"
    QTest::addColumn<QString>("focused");

    QTest::newRow("connected") << 1 << 3 << ""
                               << "pushButton_closeDevice";
    // Connect disabled, Disconnect the only way on.
    QTest::newRow("read failed") << 1 << int(VESK_E_TIMEOUT) << ""
                                 << "pushButton_closeDevice";
    QTest::newRow("open failed") << int(VESK_E_BUSY) << 3 << ""
                                 << "pushButton_openDevice";
    QTest::newRow("disconnected") << 1 << 3 << "disconnect"
                                  << "pushButton_openDevice";
    QTest::newRow("disconnected after read failed") << 1 << int(VESK_E_TIMEOUT) << "disconnect"
                                                    << "pushButton_openDevice";
    QTest::newRow("port removed") << 1 << 3 << "removal"
                                  << "pushButton_openDevice";
}

void TestAccessibility::focusFollowsTheWork()
{
    QFETCH(int, openResult);
    QFETCH(int, positionResult);
    QFETCH(QString, then);
    QFETCH(QString, focused);

    fillList("COM3,COM4");
    VeskStub::setResult("openSerial", openResult);
    VeskStub::setResult("getHolePos", positionResult);
    pressConnect();
    if (then == QLatin1String("disconnect")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    } else if (then == QLatin1String("removal")) {
        QVERIFY(QMetaObject::invokeMethod(
            m_window.get(), "slot_serialPortRemoved", Q_ARG(QString, QStringLiteral("COM3"))));
    }
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
}

void TestAccessibility::tabOrderIsReadingOrder()
{
    fillList("COM3");
    child<QComboBox>("comboBox_deviceList")->setFocus();
    // The row of controls left to right, the help link, the title bar last;
    // Disconnect is skipped while disabled.
    QCOMPARE(focusRound(m_window.get(), 7),
        QStringList({"pushButton_refreshDevList", "pushButton_openDevice", "pushButton_debug",
            "label_help", "pushButton_min", "pushButton_close", "comboBox_deviceList"}));

    VeskStub::setResult("openSerial", 1);
    pressConnect();
    QCOMPARE(focusRound(m_window.get(), 5),
        QStringList({"pushButton_debug", "label_help", "pushButton_min", "pushButton_close",
            "comboBox_deviceList"}));
}

void TestAccessibility::serviceWindowTabOrderAndName()
{
    child<QPushButton>("pushButton_debug")->click();
    auto *service = m_window->findChild<DevDebugWidget *>();
    showActive(service);
    auto *field = vesktest::requireChild<QLineEdit>(service, "lineEdit_serialNumber");
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), field->objectName());
    QCOMPARE(focusRound(service, 3),
        QStringList({"pushButton_readSerial", "pushButton_writeSerial", "lineEdit_serialNumber"}));

    QAccessibleInterface *iface = accessible(field);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("序列号"));
    const auto labels = iface->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("序列号"));
}

void TestAccessibility::resultsAnnouncedOnce_data()
{
    QTest::addColumn<int>("openResult");
    QTest::addColumn<int>("positionResult");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QStringList>("expected");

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

void TestAccessibility::resultsAnnouncedOnce()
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
        announced();
        if (then == QLatin1String("disconnect"))
            child<QPushButton>("pushButton_closeDevice")->click();
        else if (then == QLatin1String("removal"))
            QMetaObject::invokeMethod(
                m_window.get(), "slot_serialPortRemoved", Q_ARG(QString, QStringLiteral("COM3")));
        else
            QMetaObject::invokeMethod(m_window.get(), "slot_serialPortInserted");
    }
    QCOMPARE(announced(), expected);
    // Nothing is said again later.
    QTest::qWait(50);
    const QStringList later = announced();
    QVERIFY2(later.isEmpty(), qPrintable(later.join("|")));
}

void TestAccessibility::englishAnnouncement()
{
    QTranslator english;
    QVERIFY(english.load(kBinDir + QStringLiteral("/trans_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    m_window = std::make_unique<VeskWidget>();
    showActive(m_window.get());
    fillList("COM3");
    VeskStub::setResult("openSerial", VESK_E_BUSY);
    pressConnect();
    const QStringList seen = announced();
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(seen,
        QStringList(QStringLiteral(
            "Connecting failed: serial port busy (open in another program or window)")));
    QCOMPARE(child<QPushButton>("pushButton_openDevice")->text(), QStringLiteral("Connect"));
    QCOMPARE(child<QPushButton>("pushButton_closeDevice")->text(), QStringLiteral("Disconnect"));
}

void TestAccessibility::pollIsSilent()
{
    fillList("COM3");
    VeskStub::setResult("openSerial", 1);
    pressConnect();
    announced();
    VeskStub::queueResults("getHolePos", {4, 5, 6});
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(m_window.get(), "slot_MonitorTimeout");
    QCOMPARE(child<QLabel>("label_pos")->text(), QStringLiteral("当前位置：6"));
    QCOMPARE(announced(), QStringList());
}

void TestAccessibility::positionOnRequest()
{
    // Before any device: the state, not a stale number.
    QTest::keyClick(m_window.get(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(announced(), QStringList("未连接"));

    fillList("COM3");
    VeskStub::setResult("openSerial", 1);
    pressConnect();
    VeskStub::setResult("getHolePos", 7);
    QMetaObject::invokeMethod(m_window.get(), "slot_MonitorTimeout");
    announced();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(announced(), QStringList("当前位置：7"));
}

void TestAccessibility::portListSpeaksPorts()
{
    fillList("COM3,COM4,COM5");
    auto *combo = child<QComboBox>("comboBox_deviceList");
    combo->setFocus();
    announced();
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(announced(), QStringList("COM4"));
    QTest::keyClick(combo, Qt::Key_End);
    QCOMPARE(announced(), QStringList("COM5"));
    // At the end nothing changes, and nothing is said.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(announced(), QStringList());
    // A refilled list (refresh, arrival) speaks no port of its own.
    fillList("COM3,COM4,COM5,COM6");
    QCOMPARE(announced(), QStringList());
}

void TestAccessibility::serviceWindowResults_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("expected");

    QTest::newRow("read") << true << 0 << "读取成功，序列号：VESK-000123";
    QTest::newRow("read failed") << true << int(VESK_E_BAD_HANDLE)
                                 << "读取失败:-10：设备句柄无效或已关闭";
    QTest::newRow("written") << false << 0 << "设置成功";
    QTest::newRow("write failed") << false << int(VESK_E_REFUSED) << "设置失败：设备拒绝了该请求";
    QTest::newRow("write unconfirmed")
        << false << int(VESK_E_UNCONFIRMED) << "已发送，设备未确认，请读取核对";
}

void TestAccessibility::serviceWindowResults()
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
    vesktest::requireChild<QLineEdit>(service, "lineEdit_serialNumber")->setText("VESK-1");
    vesktest::requireChild<QPushButton>(
        service, read ? "pushButton_readSerial" : "pushButton_writeSerial")
        ->click();
    QCOMPARE(announced(), QStringList(expected));
}

void TestAccessibility::helpLinkByKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestAccessibility::helpLinkByKeyboard()
{
    QFETCH(int, key);
    auto *help = child<QLabel>("label_help");
    QSignalSpy activated(help, &QLabel::linkActivated);
    child<QPushButton>("pushButton_debug")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), help);
    QTest::keyClick(help, Qt::Key(key));
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("/help/VESK软件使用说明书.pdf"));
}

void TestAccessibility::helpLinkAction()
{
    auto *help = child<QLabel>("label_help");
    QAccessibleInterface *iface = accessible(help);
    QCOMPARE(iface->role(), QAccessible::Link);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("帮助"));
    QVERIFY(iface->state().focusable);
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

    QSignalSpy activated(help, &QLabel::linkActivated);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("/help/VESK软件使用说明书.pdf"));
}

void TestAccessibility::namesAndDescriptionsArePlain()
{
    fillList("COM3");
    VeskStub::setResult("openSerial", 1);
    VeskStub::setBuffer("getDeviceSoftVersion", "FW 2.4.1");
    VeskStub::setBuffer("getSerialNumber", "VESK-000123");
    pressConnect();
    // A failure's reason too, in the service window as well.
    child<QPushButton>("pushButton_debug")->click();
    auto *service = m_window->findChild<DevDebugWidget *>();
    VeskStub::setResult("getSerialNumber", VESK_E_TIMEOUT);
    vesktest::requireChild<QPushButton>(service, "pushButton_readSerial")->click();
    announced();

    for (QWidget *window :
        {static_cast<QWidget *>(m_window.get()), static_cast<QWidget *>(service)}) {
        QList<QAccessibleInterface *> all;
        walk(accessible(window), &all);
        for (QAccessibleInterface *iface : qAsConst(all)) {
            for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description}) {
                const QString text = iface->text(t);
                QVERIFY2(!Qt::mightBeRichText(text),
                    qPrintable((iface->object() ? iface->object()->objectName() : QString()) + ": "
                        + text));
            }
        }
    }
    // What the tooltip shows, said without its markup.
    QCOMPARE(accessible(child<QLabel>("label_devVersion"))->text(QAccessible::Description),
        QStringLiteral("FW 2.4.1"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
