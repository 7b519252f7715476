// Service window: form, reading and writing the serial number.
#include "devdebugwidget.h"
#include "findchild.h"
#include "veskLibrary.h"
#include "veskstub.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCodec>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Rows with Chinese text need a local encoding that holds it. Elsewhere the
// test sets one; Windows keeps its ANSI code page.
bool localEncodingIsUtf8()
{
#ifdef Q_OS_WIN
    return GetACP() == CP_UTF8;
#else
    // Holds because init() sets the UTF-8 codec before each row runs.
    return true;
#endif
}
} // namespace

// Drives the service window as a user would, by filling its field and clicking its buttons.
// VeskStub stands in for the library: a test scripts the result and the buffer of a call, clicks,
// then compares the recorded calls, the field and the message label. The data functions only
// describe rows; the slot of the same name without _data runs once for each.
class TestDevDebugWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void form();
    void read_data();
    void read();
    void write_data();
    void write();
    void writeInNarrowEncoding();
    void readThenWrite_data();
    void readThenWrite();

private:
    template <typename T> T *child(const char *name)
    {
        return vesktest::requireChild<T>(m_window, name);
    }

    // Owns the window as its Qt parent, so resetting it deletes the window too and leaves m_window
    // dangling until the next init().
    std::unique_ptr<QWidget> m_owner;
    DevDebugWidget *m_window = nullptr;
};

void TestDevDebugWidget::init()
{
    // Drops results and calls left by the previous row; the tests count calls from zero.
    VeskStub::reset();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_owner = std::make_unique<QWidget>();
    m_window = new DevDebugWidget(m_owner.get());
}

void TestDevDebugWidget::cleanup()
{
    // The window goes before the codec is put back; a null codec returns Qt to the system's own.
    m_owner.reset();
    QTextCodec::setCodecForLocale(nullptr);
}

void TestDevDebugWidget::form()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("DevDebugWidget"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Form"));
    QCOMPARE(m_window->size(), QSize(400, 300));
    QCOMPARE(m_window->minimumSize(), QSize(400, 300));
    QCOMPARE(m_window->maximumSize(), QSize(400, 300));
    // It has a parent, for ownership, and is still a window of its own.
    QVERIFY(m_window->isWindow());
    QCOMPARE(m_window->parentWidget(), m_owner.get());
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_window->styleSheet().isEmpty());

    struct Expected
    {
        const char *name;
        QRect geometry;
        QString text;
    };
    const Expected children[] = {
        {"pushButton_writeSerial", {340, 20, 40, 30}, QStringLiteral("写")},
        {"label_2", {10, 20, 80, 30}, QStringLiteral("序列号")},
        {"pushButton_readSerial", {290, 20, 40, 30}, QStringLiteral("读")},
        {"lineEdit_serialNumber", {90, 20, 191, 30}, QString()},
        {"label_msg", {10, 250, 381, 30}, QStringLiteral("TextLabel")},
    };
    // Qt lists children in the order they were added, so the table above has to follow the order
    // of creation, not the layout on screen.
    const QList<QWidget *> created
        = m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // Must pass before the loop, which indexes both lists up to 4; a failed QCOMPARE returns from
    // the test.
    QCOMPARE(created.size(), 5);
    for (int i = 0; i < 5; ++i) {
        QWidget *widget = created.at(i);
        QCOMPARE(widget->objectName(), QLatin1String(children[i].name));
        QCOMPARE(widget->geometry(), children[i].geometry);
        QCOMPARE(widget->property("text").toString(), children[i].text);
    }
    // 32767 is QLineEdit's default, so the field does not limit the length. The 40-character row
    // of write_data() relies on that.
    QCOMPARE(child<QLineEdit>("lineEdit_serialNumber")->maxLength(), 32767);
    QVERIFY(!child<QLineEdit>("lineEdit_serialNumber")->validator());

    // Closing through the frame only hides it.
    m_window->show();
    QVERIFY(m_window->close());
    QVERIFY(!m_window->isVisible());
    // Still found under its owner, so closing did not delete it.
    QVERIFY(m_owner->findChild<DevDebugWidget *>());
}

// The field column is what the line edit shows afterwards. "keep" is the text read() puts there
// beforehand, so those rows prove that a failed read leaves the field alone.
void TestDevDebugWidget::read_data()
{
    QTest::addColumn<int>("handle");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");

    QTest::newRow("success") << 4 << 0 << QByteArray("SN-42") << "SN-42"
                             << "读取成功";
    if (localEncodingIsUtf8())
        QTest::newRow("local 8-bit text") << 4 << 0 << QByteArray("序号7") << "序号7"
                                          << "读取成功";
    // Fills the 32-byte buffer that read() sees the window pass, leaving no room for a NUL: the
    // text has to end at the buffer's size.
    QTest::newRow("full 32 bytes without NUL")
        << 4 << 0 << QByteArray(32, 'Z') << QString(32, QLatin1Char('Z')) << "读取成功";
    // The window does not stop handle 0 itself; it goes to the library, whose code then appears in
    // the message.
    QTest::newRow("never opened: handle 0") << 0 << -10 << QByteArray() << "keep"
                                            << "读取失败:-10";
    // Only 0 is success. The buffer holds "X" here, and it must not reach the field.
    QTest::newRow("positive result is a failure") << 4 << 3 << QByteArray("X") << "keep"
                                                  << "读取失败:3";
}

void TestDevDebugWidget::read()
{
    QFETCH(int, handle);
    QFETCH(int, result);
    QFETCH(QByteArray, buffer);
    QFETCH(QString, field);
    QFETCH(QString, message);

    child<QLineEdit>("lineEdit_serialNumber")->setText(QStringLiteral("keep"));
    m_window->setHandle(handle);
    VeskStub::setResult("getSerialNumber", result);
    VeskStub::setBuffer("getSerialNumber", buffer.toStdString());
    child<QPushButton>("pushButton_readSerial")->click();

    const auto calls = VeskStub::callsTo("getSerialNumber");
    // One click makes exactly one call. Checked before front(), which needs a call to be there.
    QCOMPARE(calls.size(), size_t(1));
    QCOMPARE(calls.front().handle, handle);
    QCOMPARE(calls.front().size, 32);
    QCOMPARE(child<QLineEdit>("lineEdit_serialNumber")->text(), field);
    QCOMPARE(child<QLabel>("label_msg")->text(), message);
}

// Where called is false, the window must refuse the text itself, without calling the library.
void TestDevDebugWidget::write_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("called");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("stored") << "SN-100" << 0 << true << QByteArray("SN-100") << "设置成功";
    if (localEncodingIsUtf8())
        QTest::newRow("local 8-bit bytes")
            << "序号" << 0 << true << QByteArray("序号") << "设置成功";
    QTest::newRow("empty field writes zero bytes")
        << "" << -1 << true << QByteArray() << "设置失败";
    // All 40 bytes are handed over uncut; the refusal comes from the scripted library result.
    QTest::newRow("too long for the device")
        << QString(40, QLatin1Char('A')) << -12 << true << QByteArray(40, 'A') << "设置失败";
    QTest::newRow("timed out") << "SN" << -6 << true << QByteArray("SN") << "设置失败";
    // Sent, and perhaps stored: the user is told to read it back, not that it failed.
    QTest::newRow("sent, not confirmed")
        << "SN" << -14 << true << QByteArray("SN") << "已发送，设备未确认，请读取核对";
    QTest::newRow("positive result is a failure")
        << "SN" << 2 << true << QByteArray("SN") << "设置失败";
    // 0xD800 is half of a surrogate pair and has no encoding. The scripted result is 0, so a call
    // made by mistake would show success.
    QTest::newRow("not encodable")
        << QString(QChar(0xD800)) + "A" << 0 << false << QByteArray() << "设置失败";
}

void TestDevDebugWidget::write()
{
    QFETCH(QString, text);
    QFETCH(int, result);
    QFETCH(bool, called);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    m_window->setHandle(9);
    child<QLineEdit>("lineEdit_serialNumber")->setText(text);
    VeskStub::setResult("writeDevSerial", result);
    // The write result is logged on its own line.
    QTest::ignoreMessage(QtDebugMsg, QByteArray::number(called ? result : VESK_E_BAD_ARGUMENT));
    child<QPushButton>("pushButton_writeSerial")->click();

    const auto calls = VeskStub::callsTo("writeDevSerial");
    QCOMPARE(calls.size(), size_t(called ? 1 : 0));
    if (called) {
        QCOMPARE(calls.front().handle, 9);
        QCOMPARE(QByteArray::fromStdString(calls.front().text), bytes);
        // The size counts bytes, not characters: "序号" is two characters but six bytes in UTF-8.
        QCOMPARE(calls.front().size, bytes.size());
    }
    QCOMPARE(child<QLabel>("label_msg")->text(), message);
}

void TestDevDebugWidget::writeInNarrowEncoding()
{
    // Where the local encoding is a single-byte code page, text it cannot hold
    // must not reach the device as substitute bytes.
#ifdef Q_OS_WIN
    if (localEncodingIsUtf8())
        QSKIP("the ANSI code page is UTF-8, which holds every character");
    // Outside every ANSI code page.
    const QString foreign = QStringLiteral("SN-\U0001F600");
#else
    // Replaces the UTF-8 codec from init() for this test; cleanup() undoes it.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const QString foreign = QStringLiteral("序号");
#endif
    m_window->setHandle(9);
    child<QLineEdit>("lineEdit_serialNumber")->setText(foreign);
    QTest::ignoreMessage(QtDebugMsg, QByteArray::number(VESK_E_BAD_ARGUMENT));
    child<QPushButton>("pushButton_writeSerial")->click();
    QVERIFY(VeskStub::callsTo("writeDevSerial").empty());
    QCOMPARE(child<QLabel>("label_msg")->text(), QStringLiteral("设置失败"));

#ifndef Q_OS_WIN
    // Text that the code page does hold still goes out, in that code page: Ä is the single byte C4
    // in ISO-8859-1, where UTF-8 would need two.
    child<QLineEdit>("lineEdit_serialNumber")->setText(QStringLiteral("Ä-1"));
    QTest::ignoreMessage(QtDebugMsg, "0");
    child<QPushButton>("pushButton_writeSerial")->click();
    // One call in all, so the refused text above added none.
    QCOMPARE(VeskStub::callsTo("writeDevSerial").size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(VeskStub::callsTo("writeDevSerial").front().text),
        QByteArray("\xC4-1"));
#endif
}

// A null edit means the field is left as the read filled it.
void TestDevDebugWidget::readThenWrite_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("called");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // E9 alone is no UTF-8: shown with a replacement character.
    QTest::newRow("not valid text, unedited")
        << QByteArray("AB\xE9") << QString() << true << QByteArray("AB\xE9") << "设置成功";
    // After an edit the stored bytes no longer match the text, and the replacement character does
    // not tell which byte it stood for, so nothing is sent.
    QTest::newRow("not valid text, edited") << QByteArray("AB\xE9") << QStringLiteral("AB\uFFFDC")
                                            << false << QByteArray() << "设置失败";
    QTest::newRow("valid text, unedited")
        << QByteArray("SN-1") << QString() << true << QByteArray("SN-1") << "设置成功";
    QTest::newRow("valid text, edited")
        << QByteArray("SN-1") << QStringLiteral("SN-2") << true << QByteArray("SN-2") << "设置成功";
    // Refused even though the value read was valid: the character itself is what rules the text
    // out.
    QTest::newRow("replacement character typed")
        << QByteArray("SN-1") << QStringLiteral("\uFFFD") << false << QByteArray() << "设置失败";
}

void TestDevDebugWidget::readThenWrite()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, edit);
    QFETCH(bool, called);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    m_window->setHandle(9);
    VeskStub::setBuffer("getSerialNumber", stored.toStdString());
    child<QPushButton>("pushButton_readSerial")->click();
    // The read has to succeed first, or the write below would not start from the stored value.
    QCOMPARE(child<QLabel>("label_msg")->text(), QStringLiteral("读取成功"));
    // Tests for null rather than empty, so that a row could also clear the field.
    if (!edit.isNull())
        child<QLineEdit>("lineEdit_serialNumber")->setText(edit);

    // No result was scripted for writeDevSerial, and the stub then answers 0.
    QTest::ignoreMessage(QtDebugMsg, called ? "0" : QByteArray::number(VESK_E_BAD_ARGUMENT));
    child<QPushButton>("pushButton_writeSerial")->click();
    const auto calls = VeskStub::callsTo("writeDevSerial");
    QCOMPARE(calls.size(), size_t(called ? 1 : 0));
    if (called) {
        QCOMPARE(QByteArray::fromStdString(calls.front().text), bytes);
        QCOMPARE(calls.front().size, bytes.size());
    }
    QCOMPARE(child<QLabel>("label_msg")->text(), message);
}

QTEST_MAIN(TestDevDebugWidget)
#include "tst_devdebugwidget.moc"
