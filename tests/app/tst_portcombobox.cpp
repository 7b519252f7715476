// The port list on the scripted library: each port's description as its
// item's tooltip and accessible description, read when the list is filled and
// never while polling; the closed box's long names cut in the middle; a list
// filled again while it is open.
#include "portcombobox.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QAbstractItemView>
#include <QImage>
#include <QPushButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>

namespace {
// FTDI's adapters name their ports by serial number; two differ only at the end.
const QString kLongA = QStringLiteral("usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0");
const QString kLongB = QStringLiteral("usb-FTDI_FT232R_USB_UART_A6008isP-if00-port1");

QString plainOf(const QString &tip)
{
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}
} // namespace

class TestPortComboBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void descriptions_data();
    void descriptions();
    void readOnlyWhenTheListIsFilled();
    void longNamesCutInTheMiddle();
    void openListKeepsItsHighlight();

private:
    // One box for all: a window of its own takes seconds to come up under Wine.
    std::unique_ptr<PortComboBox> m_box;
};

void TestPortComboBox::initTestCase()
{
    m_box = std::make_unique<PortComboBox>();
    m_box->resize(200, 30);
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
}

void TestPortComboBox::init() { VeskStub::reset(); }

void TestPortComboBox::descriptions_data()
{
    QTest::addColumn<QString>("line"); // "-" for a port describePort does not know
    QTest::addColumn<QString>("described");

    QTest::newRow("USB adapter")
        << "desc=FT232R USB UART\tvid=0403\tpid=6001\tserial=A6008isP\tmanufacturer=FTDI"
           "\tlocation=1-1.2:1.0\tdriver=ftdi_sio"
        << "FT232R USB UART, FTDI, 0403:6001, S/N A6008isP, 1-1.2:1.0, ftdi_sio";
    QTest::newRow("built-in UART") << "desc=16550A UART\tlocation=io 0x3F8\tdriver=serial8250"
                                   << "16550A UART, io 0x3F8, serial8250";
    QTest::newRow("only a vendor ID is no ID pair") << "vid=0403\tdriver=ftdi_sio"
                                                    << "ftdi_sio";
    QTest::newRow("nothing known") << ""
                                   << "";
    QTest::newRow("port gone since it was listed") << "-"
                                                   << "";
    QTest::newRow("escapes undone, but for bytes") << "desc=a\\tb\\\\c=d\\ne\\x01f"
                                                   << "a b\\c=d e\\x01f";
    QTest::newRow("markup stays text") << "desc=<b>bold</b> & <img src=x>"
                                       << "<b>bold</b> & <img src=x>";
    QTest::newRow("unknown keys skipped") << "desc=Modem\tfuture=1\tdriver=cdc_acm"
                                          << "Modem, cdc_acm";
}

void TestPortComboBox::descriptions()
{
    QFETCH(QString, line);
    QFETCH(QString, described);
    VeskStub::setBuffer("listPorts", "COM1,COM3");
    VeskStub::setDescription("COM1", "desc=first");
    if (line != QLatin1String("-"))
        VeskStub::setDescription("COM3", line.toStdString());

    PortComboBox &combo = *m_box;
    combo.refill();
    QCOMPARE(combo.count(), 2);
    QCOMPARE(combo.itemText(1), QStringLiteral("COM3"));
    QCOMPARE(combo.itemData(1).toByteArray(), QByteArray("COM3"));
    QCOMPARE(combo.itemData(1, Qt::AccessibleDescriptionRole).toString(), described);
    // The whole name first: the open list cuts long names too.
    const QString itemTip = combo.itemData(1, Qt::ToolTipRole).toString();
    QCOMPARE(plainOf(itemTip),
        described.isEmpty() ? QStringLiteral("COM3") : QStringLiteral("COM3\n") + described);
    // The other port keeps its own.
    QCOMPARE(combo.itemData(0, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("first"));

    // Chosen, the closed box says the whole name and the description.
    combo.setCurrentIndex(1);
    QCOMPARE(plainOf(combo.toolTip()),
        described.isEmpty() ? QString() : QStringLiteral("COM3\n") + described);
    QCOMPARE(combo.accessibleDescription(), described);
    QVERIFY(!Qt::mightBeRichText(combo.accessibleDescription()) || described.isEmpty()
        || plainOf(combo.toolTip()).endsWith(combo.accessibleDescription()));
}

void TestPortComboBox::readOnlyWhenTheListIsFilled()
{
    VeskStub::setBuffer("listPorts", "COM3,COM4");
    VeskStub::setDescription("COM3", "desc=USB Serial Port (COM3)");
    VeskStub::setDescription("COM4", "desc=Communications Port (COM4)");
    VeskWidget window;
    auto *combo = window.findChild<PortComboBox *>(QStringLiteral("comboBox_deviceList"));
    QVERIFY(combo);
    VeskStub::clearCalls();
    window.findChild<QPushButton *>(QStringLiteral("pushButton_refreshDevList"))->click();
    QCOMPARE(int(VeskStub::callsTo("describePort").size()), 2);
    QCOMPARE(combo->itemData(1, Qt::AccessibleDescriptionRole).toString(),
        QStringLiteral("Communications Port (COM4)"));

    // Connected and polled: the poll asks for no description.
    VeskStub::setResult("openSerial", 5);
    window.findChild<QPushButton *>(QStringLiteral("pushButton_openDevice"))->click();
    VeskStub::clearCalls();
    for (int i = 0; i < 3; ++i)
        QVERIFY(QMetaObject::invokeMethod(&window, "slot_MonitorTimeout"));
    QVERIFY(!VeskStub::callsTo("getHolePos").empty());
    QVERIFY(VeskStub::callsTo("describePort").empty());

    // An arrival and a removal read them again, for the new list.
    VeskStub::setBuffer("listPorts", "COM3,COM4,COM7");
    VeskStub::setDescription("COM7", "desc=Arrived");
    QVERIFY(QMetaObject::invokeMethod(&window, "slot_serialPortInserted"));
    QCOMPARE(
        combo->itemData(2, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Arrived"));
    VeskStub::setBuffer("listPorts", "COM4,COM7");
    VeskStub::clearCalls();
    QVERIFY(QMetaObject::invokeMethod(
        &window, "slot_serialPortRemoved", Q_ARG(QString, QStringLiteral("COM3"))));
    QCOMPARE(int(VeskStub::callsTo("describePort").size()), 2);
    QCOMPARE(combo->itemData(0, Qt::AccessibleDescriptionRole).toString(),
        QStringLiteral("Communications Port (COM4)"));
}

void TestPortComboBox::longNamesCutInTheMiddle()
{
    VeskStub::setBuffer("listPorts", (kLongA + QLatin1Char(',') + kLongB + ",COM3").toStdString());
    PortComboBox &combo = *m_box;
    combo.refill();

    QStringList shown;
    QList<QImage> drawn;
    for (int i = 0; i < 2; ++i) {
        combo.setCurrentIndex(i);
        shown << combo.shownText();
        drawn << combo.grab().toImage();
        QVERIFY2(shown.last().contains(QChar(0x2026)), qPrintable(shown.last()));
        // Cut in the middle: both ends stay, so the two can be told apart.
        QVERIFY(shown.last().startsWith(QStringLiteral("usb-")));
        QVERIFY(shown.last().endsWith(combo.currentText().right(1)));
        // The whole name is in the tooltip, and what the screen reader is given.
        QCOMPARE(combo.toolTip(), combo.currentText());
    }
    QVERIFY(shown[0] != shown[1]);
    // What is painted is the cut name: cut at the box's edge, both would look the same.
    QVERIFY(drawn[0] != drawn[1]);

    // A name that fits is shown whole, with no tooltip to say the same again.
    combo.setCurrentIndex(2);
    QCOMPARE(combo.shownText(), QStringLiteral("COM3"));
    QCOMPARE(combo.toolTip(), QString());
    QCOMPARE(combo.view()->textElideMode(), Qt::ElideMiddle);
}

void TestPortComboBox::openListKeepsItsHighlight()
{
    VeskStub::setBuffer("listPorts", "COM1,COM2,COM3");
    PortComboBox &combo = *m_box;
    combo.refill();
    combo.setCurrentIndex(0);
    combo.showPopup();
    QTRY_VERIFY(combo.view()->isVisible());
    QTest::keyClick(combo.view(), Qt::Key_Down);
    QCOMPARE(combo.view()->currentIndex().row(), 1);

    // A port arrives in front of the highlighted one while the list is open.
    VeskStub::setBuffer("listPorts", "COM0,COM1,COM2,COM3");
    VeskStub::setDescription("COM0", "desc=Arrived");
    combo.refill();
    QCOMPARE(combo.count(), 3);
    QCOMPARE(combo.view()->currentIndex().row(), 1);
    QCOMPARE(combo.view()->currentIndex().data().toString(), QStringLiteral("COM2"));

    // Return picks the highlighted port; the list is filled once it closes.
    QTest::keyClick(combo.view(), Qt::Key_Return);
    QTRY_COMPARE(combo.count(), 4);
    QCOMPARE(combo.currentText(), QStringLiteral("COM2"));
    QCOMPARE(
        combo.itemData(0, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Arrived"));
}

QTEST_MAIN(TestPortComboBox)
#include "tst_portcombobox.moc"
