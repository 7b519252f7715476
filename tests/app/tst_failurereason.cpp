// The library's reason for a failure, in the window's language, on the message
// labels of both windows (tooltip and accessible description), and the lamp's
// state for assistive technology, driven through the scripted library.
#include "devdebugwidget.h"
#include "errortext.h"
#include "failurereason.h"
#include "findchild.h"
#include "veskLibrary.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QTranslator>
#include <QtTest>

#include <climits>
#include <cmath>
#include <memory>

namespace {
// VESK_BIN_DIR has to be a string literal, since the compiler joins it to the file name after it.
const QString kCatalogue = QStringLiteral(VESK_BIN_DIR "/trans_en_US.qm");

// What a tooltip shows, markup taken away.
QString shownToolTip(const QWidget *widget)
{
    const QString tip = widget->toolTip();
    // A tooltip set as markup is reduced to the text a user reads, entities decoded; a plain one
    // is returned untouched, so a compare does not depend on which form the window chose.
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}
// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: the channels are made linear, then weighted by how bright the eye finds
    // them. The weights add up to 1, so black gives 0 and white gives 1.
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// The reason on a message label, as the mouse (tooltip) and a screen reader
// (accessible description) get it.
#define COMPARE_REASON(label, reason)                                                              \
    do {                                                                                           \
        QCOMPARE((label)->accessibleDescription(), QString(reason));                               \
        QCOMPARE(shownToolTip(label), QString(reason));                                            \
    } while (false)

// Each test scripts a result in VeskStub, presses a button of a real window and reads the label
// afterwards. Qt Test finds the slots by name, so a renamed test needs its _data slot renamed with
// it.
class TestFailureReason : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reasonTexts_data();
    void reasonTexts();
    void everyLibraryCodeHasItsOwnReason();
    void mainWindowFailure_data();
    void mainWindowFailure();
    void reasonGoesWithItsMessage_data();
    void reasonGoesWithItsMessage();
    void serviceWindowFailure_data();
    void serviceWindowFailure();
    void reasonTooltipIsReadable_data();
    void reasonTooltipIsReadable();
    void catalogueMarkupShownLiterally();
    void lampDescription_data();
    void lampDescription();

private:
    // Switches between the catalogue and the Chinese source texts while the window from init()
    // already exists.
    void setLanguage(bool english);
    // Looks in the window that m_window holds at the time of the call, so a pointer from here
    // dangles once m_window is reset or replaced.
    template <typename T> T *child(const char *name)
    {
        return vesktest::requireChild<T>(m_window.get(), name);
    }

    // Declared before m_window so that it is destroyed after it. It is loaded once and then
    // installed and removed as the tests need it.
    QTranslator m_english;
    std::unique_ptr<VeskWidget> m_window;
};

// When this check fails, Qt Test runs none of the tests, so a catalogue that was not built shows
// up here and not as a row of wrong English texts.
void TestFailureReason::initTestCase() { QVERIFY(m_english.load(kCatalogue)); }

// Runs before every data row. The script is reset before the window is built, so nothing scripted
// by an earlier row reaches the constructor.
void TestFailureReason::init()
{
    VeskStub::reset();
    m_window = std::make_unique<VeskWidget>();
    // The port is scripted after the window is built, so it takes the click on refresh to bring it
    // into the list before a test presses open.
    VeskStub::setBuffer("listPorts", "COM3");
    child<QPushButton>("pushButton_refreshDevList")->click();
}

// Runs after a failed row too. That matters for the translator: a compare that fails returns from
// its test at once, and English would otherwise stay installed for the next row, which may expect
// Chinese.
void TestFailureReason::cleanup()
{
    m_window.reset();
    QCoreApplication::removeTranslator(&m_english);
}

void TestFailureReason::setLanguage(bool english)
{
    // Taken out first in either case, so that a repeated call with true does not install the same
    // translator twice. Removing one that is not installed does no harm.
    QCoreApplication::removeTranslator(&m_english);
    if (english)
        QVERIFY(QCoreApplication::installTranslator(&m_english));
}

void TestFailureReason::reasonTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");

    // The int parameter turns a code into the type of its column, because Qt Test checks the type
    // of each value streamed into a row. The tables that stream codes directly use int() for the
    // same purpose.
    auto row = [](const char *name, int code, const char *chinese, const char *english) {
        QTest::newRow(name) << code << QString::fromUtf8(chinese) << QString::fromUtf8(english);
    };
    row("bad argument", VESK_E_BAD_ARGUMENT, "参数无效", "invalid argument");
    row("no such port", VESK_E_NO_SUCH_PORT, "没有这个串口", "no such serial port");
    row("permission", VESK_E_PERMISSION, "没有打开该串口的权限",
        "permission denied on the serial port");
    row("busy", VESK_E_BUSY, "串口被占用（已被其他程序或窗口打开）",
        "serial port busy (open in another program or window)");
    row("not a device", VESK_E_NOT_DEVICE, "该串口上没有 VESK 设备应答",
        "no VESK device answers on this port");
    row("timeout", VESK_E_TIMEOUT, "设备没有及时应答", "the device did not answer in time");
    row("protocol", VESK_E_PROTOCOL, "设备的应答损坏或不符合预期",
        "corrupt or unexpected answer from the device");
    row("refused", VESK_E_REFUSED, "设备拒绝了该请求", "the device refused the request");
    row("gone", VESK_E_GONE, "设备已断开（被拔出或串口故障）",
        "device gone (unplugged or port failed)");
    row("bad handle", VESK_E_BAD_HANDLE, "设备句柄无效或已关闭", "invalid or closed device handle");
    row("buffer too small", VESK_E_BUFFER_TOO_SMALL, "缓冲区太小，放不下设备的值",
        "buffer too small for the value");
    row("too long", VESK_E_TOO_LONG, "序列号太长（最多 31 字节）",
        "serial number too long (at most 31 bytes)");
    row("system", VESK_E_SYSTEM, "操作系统错误", "operating system error");
    row("unconfirmed", VESK_E_UNCONFIRMED, "已发送，但设备未确认：请读回序列号核对",
        "sent, but the device did not confirm it: read the serial number back");
    row("frame in value", VESK_E_FRAME_IN_VALUE,
        "该值含有完整的协议帧，设备会把它当作请求：未发送，请换一个值",
        "the value contains a whole protocol frame, which the device would take as a request: "
        "not sent, choose another value");
    // The first code after the fifteen named above. Should -16 ever get a reason of its own, this
    // row has to move on to a code that is still unknown.
    row("unknown negative", -16, "未知错误（代码 -16）", "unknown error (code -16)");
    // INT_MIN has no positive counterpart in an int, so code that negated the number before
    // printing it would overflow. The text must show it in full.
    row("lowest int", INT_MIN, "未知错误（代码 -2147483648）", "unknown error (code -2147483648)");
    // The service window takes any result but 0 for a failure.
    row("unknown positive", 7, "未知错误（代码 7）", "unknown error (code 7)");
}

void TestFailureReason::reasonTexts()
{
    QFETCH(int, code);
    QFETCH(QString, chinese);
    QFETCH(QString, english);

    QCOMPARE(FailureReason::text(code), chinese);
    // The same code is asked for a second time after the switch, so text() has to translate at
    // each call: a string kept from the Chinese call would fail here.
    setLanguage(true);
    QCOMPARE(FailureReason::text(code), english);
}

// A code the library gives a text of its own needs a reason of its own here,
// or the window would call a known failure unknown.
void TestFailureReason::everyLibraryCodeHasItsOwnReason()
{
    // INT_MIN stands for a code the library does not know. Its text serves to recognise the
    // others, which works as long as the library answers every unknown code with the same words.
    const QString unknownLibraryText = QString::fromUtf8(vesk::errorText(INT_MIN));
    QSet<QString> reasons;
    // Covers -1 to -999; a code at -1000 or below would go unnoticed.
    for (int code = -1; code > -1000; --code) {
        if (QString::fromUtf8(vesk::errorText(code)) == unknownLibraryText)
            continue;
        const QString reason = FailureReason::text(code);
        // The reason for an unknown code carries its number, as in "代码 -16", so a number found
        // here means the code fell through to that text. The search includes the minus sign, so
        // digits such as the 31 bytes in a reason do not count.
        QVERIFY2(!reason.contains(QString::number(code)), qPrintable(reason));
        // Two codes with one reason would leave the user unable to tell them apart.
        QVERIFY2(!reasons.contains(reason), qPrintable(reason));
        reasons.insert(reason);
    }
    // Keeps the loop from passing with nothing checked, as it would if errorText() gave the same
    // text for every code. The negated code serves as the count, which assumes the codes run down
    // from -1 without gaps.
    QVERIFY(reasons.size() >= -VESK_E_FRAME_IN_VALUE);
}

void TestFailureReason::mainWindowFailure_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("lamp");

    QTest::newRow("open busy") << false << "openSerial" << int(VESK_E_BUSY) << "连接设备失败"
                               << "串口被占用（已被其他程序或窗口打开）"
                               << "未连接";
    QTest::newRow("open busy, English")
        << true << "openSerial" << int(VESK_E_BUSY) << "Connecting failed"
        << "serial port busy (open in another program or window)"
        << "not connected";
    // The message on the line stays the general one; the number of an unknown code appears in the
    // reason alone.
    QTest::newRow("open, unknown code") << false << "openSerial" << -99 << "连接设备失败"
                                        << "未知错误（代码 -99）"
                                        << "未连接";
    // In this row and the two after it the open itself succeeds and one of the reads that follow
    // it fails, hence the other message and the lamp's "读取失败" instead of "未连接".
    QTest::newRow("position times out")
        << false << "getHolePos" << int(VESK_E_TIMEOUT) << "读取设备参数失败"
        << "设备没有及时应答"
        << "读取失败";
    QTest::newRow("version garbled, English")
        << true << "getDeviceSoftVersion" << int(VESK_E_PROTOCOL) << "Reading device data failed"
        << "corrupt or unexpected answer from the device"
        << "reading failed";
    QTest::newRow("serial number gone")
        << false << "getSerialNumber" << int(VESK_E_GONE) << "读取设备参数失败"
        << "设备已断开（被拔出或串口故障）"
        << "读取失败";
}

// The message stays as it is; its label carries the reason until a success.
void TestFailureReason::mainWindowFailure()
{
    QFETCH(bool, english);
    QFETCH(QString, function);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, lamp);

    setLanguage(english);
    auto *label = child<QLabel>("label_message");
    auto *state = child<QLabel>("label_state");
    // Scripted before the click, because the labels are compared as soon as click() returns, with
    // no event loop in between.
    VeskStub::setResult(function.toStdString(), code);
    child<QPushButton>("pushButton_openDevice")->click();
    QCOMPARE(label->text(), message);
    COMPARE_REASON(label, reason);
    QCOMPARE(state->accessibleDescription(), lamp);

    // After a read failure the way on is Disconnect; a failed open may be retried.
    VeskStub::reset();
    // Listed again after the reset, as init() does after its own, so that the second attempt has a
    // port to open.
    VeskStub::setBuffer("listPorts", "COM3");
    if (child<QPushButton>("pushButton_closeDevice")->isEnabled())
        child<QPushButton>("pushButton_closeDevice")->click();
    child<QPushButton>("pushButton_openDevice")->click();
    QCOMPARE(label->text(), english ? QStringLiteral("Device connected") : "连接设备成功");
    // Empty means that both the description and the tooltip are gone; QString compares a null
    // string equal to an empty one.
    COMPARE_REASON(label, QString());
    QCOMPARE(state->accessibleDescription(), english ? QStringLiteral("connected") : "已连接");
}

void TestFailureReason::reasonGoesWithItsMessage_data()
{
    // The word picks a branch in the test, where any word but the first three ends in the last
    // branch, the disconnect.
    QTest::addColumn<QString>("how");
    QTest::newRow("message times out") << "timeout";
    QTest::newRow("another message") << "message";
    QTest::newRow("port plugged in") << "inserted";
    QTest::newRow("disconnect") << "disconnect";
}

// However a failure's message leaves the line, its reason leaves with it.
void TestFailureReason::reasonGoesWithItsMessage()
{
    QFETCH(QString, how);

    auto *label = child<QLabel>("label_message");
    // A failed read and not a failed open, since the disconnect row needs a device that is
    // connected.
    VeskStub::setResult("getHolePos", VESK_E_TIMEOUT);
    child<QPushButton>("pushButton_openDevice")->click();
    COMPARE_REASON(label, QStringLiteral("设备没有及时应答"));

    if (how == QLatin1String("timeout")) {
        // The timer's slot is called directly, so the test does not wait for real time. After six
        // ticks the reason must still be there; the seventh takes it away together with the
        // message.
        for (int tick = 0; tick < 6; ++tick)
            m_window->slot_msgTimeout();
        COMPARE_REASON(label, QStringLiteral("设备没有及时应答"));
        m_window->slot_msgTimeout();
        QCOMPARE(label->text(), QString());
    } else if (how == QLatin1String("message")) {
        // This message comes without a reason, and the old one must not stay behind to explain it.
        m_window->slot_showMsg(QStringLiteral("跟踪文件无法写入"));
    } else if (how == QLatin1String("inserted")) {
        m_window->slot_serialPortInserted();
        QCOMPARE(label->text(), QStringLiteral("检测到串口设备插入"));
    } else {
        child<QPushButton>("pushButton_closeDevice")->click();
        QCOMPARE(label->text(), QStringLiteral("设备断开连接"));
    }
    COMPARE_REASON(label, QString());
}

void TestFailureReason::serviceWindowFailure_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("laterCode");
    QTest::addColumn<QString>("laterMessage");

    // The test compares the function's name to choose the button: getSerialNumber presses read,
    // any other name presses write.
    const QString read = QStringLiteral("getSerialNumber");
    const QString write = QStringLiteral("writeDevSerial");
    QTest::newRow("read fails, then succeeds")
        << false << read << int(VESK_E_BAD_HANDLE) << "读取失败:-10"
        << "设备句柄无效或已关闭" << 0 << "读取成功";
    QTest::newRow("read fails in English, then succeeds")
        << true << read << int(VESK_E_TIMEOUT) << "读取失败:-6"
        << "the device did not answer in time" << 0 << "读取成功";
    QTest::newRow("read, unknown code") << false << read << 3 << "读取失败:3"
                                        << "未知错误（代码 3）" << 0 << "读取成功";
    // Unlike the read's message, this one carries no code, so the reason is all that tells one
    // failed write from another.
    QTest::newRow("write fails, then succeeds")
        << false << write << int(VESK_E_FRAME_IN_VALUE) << "设置失败"
        << "该值含有完整的协议帧，设备会把它当作请求：未发送，请换一个值" << 0 << "设置成功";
    // The later result is a failure code as well, yet no reason is expected: the message for an
    // unconfirmed write already says what happened and what to do.
    QTest::newRow("write refused, then unconfirmed")
        << false << write << int(VESK_E_REFUSED) << "设置失败"
        << "设备拒绝了该请求" << int(VESK_E_UNCONFIRMED) << "已发送，设备未确认，请读取核对";
}

// The service window's message keeps its code or its word; its label says why.
void TestFailureReason::serviceWindowFailure()
{
    QFETCH(bool, english);
    QFETCH(QString, function);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(int, laterCode);
    QFETCH(QString, laterMessage);

    setLanguage(english);
    // Found by type, as a child of the main window, which therefore has to outlive every pointer
    // taken from it here.
    auto *service = m_window->findChild<DevDebugWidget *>();
    QVERIFY(service);
    auto *label = vesktest::requireChild<QLabel>(service, "label_msg");
    auto *button = vesktest::requireChild<QPushButton>(service,
        function == QLatin1String("getSerialNumber") ? "pushButton_readSerial"
                                                     : "pushButton_writeSerial");
    // Gives the read that succeeds a value to return, while the field's SN-2 gives the write one
    // to send.
    VeskStub::setBuffer("getSerialNumber", "SN-1");
    vesktest::requireChild<QLineEdit>(service, "lineEdit_serialNumber")->setText("SN-2");

    VeskStub::setResult(function.toStdString(), code);
    button->click();
    // Compared as the table has it, in Chinese in the English row too; the later message is the
    // one that goes through the catalogue.
    QCOMPARE(label->text(), message);
    COMPARE_REASON(label, reason);

    VeskStub::setResult(function.toStdString(), laterCode);
    button->click();
    // Looked up instead of written into the table. translate() returns its source text when the
    // catalogue has no entry, and the Chinese words are then what is expected.
    if (english)
        laterMessage = QCoreApplication::translate("DevDebugWidget", laterMessage.toUtf8());
    QCOMPARE(label->text(), laterMessage);
    COMPARE_REASON(label, QString());
}

void TestFailureReason::reasonTooltipIsReadable_data()
{
    QTest::addColumn<bool>("service");
    QTest::newRow("main window") << false;
    QTest::newRow("service window") << true;
}

// The reason is read from a tooltip over the dark main window or over the
// service window in the platform's style: its text must stand out as body text.
void TestFailureReason::reasonTooltipIsReadable()
{
    QFETCH(bool, service);

    QLabel *label = nullptr;
    if (service) {
        auto *window = m_window->findChild<DevDebugWidget *>();
        QVERIFY(window);
        // Both windows are made to fail with the same code, so one expected text serves both rows.
        VeskStub::setResult("getSerialNumber", VESK_E_BUSY);
        vesktest::requireChild<QPushButton>(window, "pushButton_readSerial")->click();
        label = vesktest::requireChild<QLabel>(window, "label_msg");
        window->show();
    } else {
        VeskStub::setResult("openSerial", VESK_E_BUSY);
        child<QPushButton>("pushButton_openDevice")->click();
        label = child<QLabel>("label_message");
        m_window->show();
    }
    // Shown directly instead of by hovering. The label is passed as the tip's widget because a
    // tooltip takes up the style sheet of the widget it belongs to, and those colours are what is
    // measured below.
    QToolTip::showText(label->mapToGlobal(QPoint(1, 1)), label->toolTip(), label);
    QLabel *tip = nullptr;
    // Qt's tooltip label is a private class, so it is found by its class name among the top-level
    // windows. A hidden one does not count.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = qobject_cast<QLabel *>(widget);
    }
    QVERIFY(tip);
    QCOMPARE(QTextDocumentFragment::fromHtml(tip->text()).toPlainText(),
        QStringLiteral("串口被占用（已被其他程序或窗口打开）"));
    // One line: wrapped as markup, Chinese breaks after a few characters.
    QVERIFY2(tip->height() < 2 * tip->fontMetrics().height(), qPrintable(tip->text()));
    // Asks for the roles the tip really draws with, since a style or a style sheet may use others
    // than the palette's tooltip pair.
    const QColor text = tip->palette().color(tip->foregroundRole());
    const QColor background = tip->palette().color(tip->backgroundRole());
    // 4.5 is WCAG's minimum for body text. On white, the grey #767676 just passes with about 4.54
    // and #777777 just fails with about 4.48.
    QVERIFY2(contrast(text, background) >= 4.5,
        qPrintable(QStringLiteral("%1 on %2").arg(text.name(), background.name())));
    QToolTip::hideText();
}

// A catalogue text that looks like markup reaches the tooltip as it stands.
void TestFailureReason::catalogueMarkupShownLiterally()
{
    // Answers for the FailureReason context and returns a null string for the rest, which Qt takes
    // as "not found", so the window's other texts stay as they are.
    class MarkupTranslator : public QTranslator
    {
    public:
        QString translate(const char *context, const char *, const char *, int) const override
        {
            return qstrcmp(context, "FailureReason") == 0
                ? QStringLiteral("<b>busy</b> &amp; <img src=x>")
                : QString();
        }
        // A QTranslator with no file loaded counts as empty, and installTranslator() reports
        // failure for an empty one.
        bool isEmpty() const override { return false; }
    } markup;
    // The translator installed last is asked first.
    QCoreApplication::installTranslator(&markup);
    VeskStub::setResult("openSerial", VESK_E_BUSY);
    child<QPushButton>("pushButton_openDevice")->click();
    // Removed before the compare, which leaves the function when it fails. The label keeps the
    // text it was given at the click.
    QCoreApplication::removeTranslator(&markup);
    COMPARE_REASON(child<QLabel>("label_message"), QStringLiteral("<b>busy</b> &amp; <img src=x>"));
}

void TestFailureReason::lampDescription_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("description");

    QTest::newRow("gray") << false << 1 << "未连接";
    QTest::newRow("green") << false << 2 << "已连接";
    QTest::newRow("yellow") << false << 3 << "等待设备重新连接";
    QTest::newRow("red") << false << 4 << "读取失败";
    QTest::newRow("gray, English") << true << 1 << "not connected";
    QTest::newRow("green, English") << true << 2 << "connected";
    QTest::newRow("yellow, English") << true << 3 << "waiting for the device to return";
    QTest::newRow("red, English") << true << 4 << "reading failed";
}

// Set with every change of the lamp, and already for the form's gray lamp.
void TestFailureReason::lampDescription()
{
    QFETCH(bool, english);
    QFETCH(int, state);
    QFETCH(QString, description);

    setLanguage(english);
    // The language is set first, so the new window's initial description is already in it. The new
    // window is built before the old one is destroyed, and the lamp has to be looked up after this
    // line.
    m_window = std::make_unique<VeskWidget>();
    auto *lamp = child<QLabel>("label_state");
    QCOMPARE(lamp->accessibleDescription(), english ? QStringLiteral("not connected") : "未连接");

    // Away from the row's state first, so that the row's own change is seen.
    m_window->setStateLamp(state == 2 ? 4 : 2);
    m_window->setStateLamp(state);
    QCOMPARE(lamp->accessibleDescription(), description);
    // A value that is no lamp changes neither the image nor what is said.
    const QString sheet = lamp->styleSheet();
    // 0 and 5 lie just outside the valid 1 to 4, and -1 stands for negative values.
    for (const int notALamp : {0, 5, -1}) {
        m_window->setStateLamp(notALamp);
        QCOMPARE(lamp->styleSheet(), sheet);
        QCOMPARE(lamp->accessibleDescription(), description);
    }
}

// Makes the QApplication that widgets need. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(TestFailureReason)
#include "tst_failurereason.moc"
