// The windows as a keyboard-only user and a screen reader meet them: where the
// focus goes, the Tab order, the service window's field, the help link as a
// control, names and descriptions as plain text.
#include "windowfixture.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextDocument>

// Each test gets a fresh main window from init() and loses it in cleanup(). The tests first script
// the device library through VeskStub, then drive the window with keys, clicks or slots called by
// name. What they check is the focused widget or the accessible interfaces, so a change in looks
// alone seldom matters here. Tests with a _data() partner run once per row, and rows share no
// window. QObject has to stay the first base, as moc requires it.
class TestAccessibility : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    // QtTest calls this after each row, also when a check failed and left the test early, so no
    // window outlives its row.
    void cleanup() { m_window.reset(); }

    void focusFollowsTheWork_data();
    void focusFollowsTheWork();
    void tabOrderIsReadingOrder();
    void serviceWindowTabOrderAndName();
    void helpLinkByKeyboard_data();
    void helpLinkByKeyboard();
    void helpLinkAction();
    void namesAndDescriptionsArePlain();
    void portDescriptionsAreGiven();
};

// openResult is what openSerial returns: a handle such as 1, or a negative error code.
// positionResult is the position or, again, a negative code. "then" is the step taken after
// connecting.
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
    // The position 3 plays no part in the outcome here: without a handle there is no device to
    // read.
    QTest::newRow("open failed") << int(VESK_E_BUSY) << 3 << ""
                                 << "pushButton_openDevice";
    QTest::newRow("disconnected") << 1 << 3 << "disconnect"
                                  << "pushButton_openDevice";
    QTest::newRow("disconnected after read failed") << 1 << int(VESK_E_TIMEOUT) << "disconnect"
                                                    << "pushButton_openDevice";
    QTest::newRow("port removed") << 1 << 3 << "removal"
                                  << "pushButton_openDevice";
}

// Runs one row: the results are scripted before Connect is pressed, since connecting is what uses
// them. For "read failed", openSerial gives 1 and getHolePos a timeout, "then" is empty, so both
// branches are passed over and Disconnect must hold the focus.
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
        // The key goes to whatever has the focus, not to Disconnect by name, so this step relies
        // on connecting having moved the focus there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    } else if (then == QLatin1String("removal")) {
        // The slot is found by its name at run time; a renamed slot or changed argument makes
        // invokeMethod return false, which the check turns into a failure.
        QVERIFY(QMetaObject::invokeMethod(
            m_window.get(), "slot_serialPortRemoved", Q_ARG(QString, QStringLiteral("COM3"))));
    }
    // There is no focus widget when no window of the program is active; checking first gives a
    // failure instead of a null dereference.
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
}

// Checks the round twice, disconnected and connected, because disabled controls drop out of it.
void TestAccessibility::tabOrderIsReadingOrder()
{
    fillList("COM3");
    // Gives the round a known start. Seven steps lead back to the port box, which is why it ends
    // the list.
    child<QComboBox>("comboBox_deviceList")->setFocus();
    // The row of controls left to right, the help link, the title bar last;
    // Disconnect is skipped while disabled.
    QCOMPARE(focusRound(m_window.get(), 7),
        QStringList({"pushButton_refreshDevList", "pushButton_openDevice", "pushButton_debug",
            "label_help", "pushButton_min", "pushButton_close", "comboBox_deviceList"}));

    // Connected, the port box is disabled with Connect: it names the
    // connected port, and the round goes past it.
    VeskStub::setResult("openSerial", 1);
    // Connecting leaves the focus on Disconnect, so the second round begins with the control after
    // it.
    pressConnect();
    QCOMPARE(focusRound(m_window.get(), 5),
        QStringList({"pushButton_debug", "label_help", "pushButton_min", "pushButton_close",
            "pushButton_refreshDevList"}));
}

void TestAccessibility::serviceWindowTabOrderAndName()
{
    child<QPushButton>("pushButton_debug")->click();
    auto *service = m_window->findChild<DevDebugWidget *>();
    // QApplication::focusWidget() looks at the active window only, so the service window has to be
    // active before its focus is checked.
    showActive(service);
    auto *field = vesktest::requireChild<QLineEdit>(service, "lineEdit_serialNumber");
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), field->objectName());
    QCOMPARE(focusRound(service, 3),
        QStringList({"pushButton_readSerial", "pushButton_writeSerial", "lineEdit_serialNumber"}));

    QAccessibleInterface *iface = accessible(field);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("序列号"));
    // Each relation is a pair whose first part is the related interface, here the label that names
    // the field.
    const auto labels = iface->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("序列号"));
}

// Qt has separate codes for the main Enter key (Key_Return) and the keypad's (Key_Enter), so
// handling one does not cover the other.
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
    // The button before the link in the Tab order, so that a single Tab reaches the link. The
    // picture for comparison must be taken before that.
    child<QPushButton>("pushButton_debug")->setFocus();
    const QImage unfocused = help->grab().toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), help);
    // A sighted keyboard user sees where the focus is.
    QVERIFY(help->grab().toImage() != unfocused);
    QTest::keyClick(help, Qt::Key(key));
    // Exactly one: a key handled both by the label and by added code would open the help twice.
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("/help/VESK软件使用说明书.pdf"));
}

// The way a screen reader follows the link, without any key: the press action must end in the same
// linkActivated signal, with the same target, as the keyboard does.
void TestAccessibility::helpLinkAction()
{
    auto *help = child<QLabel>("label_help");
    QAccessibleInterface *iface = accessible(help);
    QCOMPARE(iface->role(), QAccessible::Link);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("帮助"));
    QVERIFY(iface->state().focusable);
    QAccessibleActionInterface *actions = iface->actionInterface();
    // actionInterface() is null for an object that offers no actions.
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
    // Changed only after connecting, so the main window holds a serial number that was read while
    // the service window shows a failure; both kinds of text are then checked.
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
                // Not every accessible interface has a QObject behind it, so the failure message
                // asks for object() before taking its name.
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

// Each port's description reaches a screen reader after its name: on the
// open list's items, and on the box for the chosen port.
void TestAccessibility::portDescriptionsAreGiven()
{
    // The fields are joined by tabs; the box is expected to give the values of desc and
    // manufacturer, joined by a comma, without their keys.
    VeskStub::setDescription("COM3", "desc=USB Serial Port (COM3)\tmanufacturer=FTDI");
    VeskStub::setDescription("COM4", "");
    fillList("COM3,COM4");
    auto *combo = child<QComboBox>("comboBox_deviceList");
    QCOMPARE(accessible(combo)->text(QAccessible::Description),
        QStringLiteral("USB Serial Port (COM3), FTDI"));

    QMap<QString, QString> items;
    QList<QAccessibleInterface *> all;
    walk(accessible(combo), &all);
    for (QAccessibleInterface *iface : qAsConst(all)) {
        // The walk also meets parts of the box that are no ports; only list items go into the map.
        if (iface->role() == QAccessible::ListItem)
            items[iface->text(QAccessible::Name)] = iface->text(QAccessible::Description);
    }
    QCOMPARE(items.value(QStringLiteral("COM3")), QStringLiteral("USB Serial Port (COM3), FTDI"));
    // Needed before the next check: value() gives an empty string for a missing key too, so a lost
    // COM4 item would otherwise pass as one without a description.
    QVERIFY(items.contains(QStringLiteral("COM4")));
    QCOMPARE(items.value(QStringLiteral("COM4")), QString());

    // A port without one: the box says nothing more than its name.
    combo->setCurrentIndex(1);
    QCOMPARE(accessible(combo)->text(QAccessible::Description), QString());
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
