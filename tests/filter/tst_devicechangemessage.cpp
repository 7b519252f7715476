// Decoding of device-change broadcasts, against records built byte for byte
// from the published little-endian layout.
#include "devicechangemessage.h"

#include <QtTest>

#include <cstring>

namespace {

// The handles are only compared, never used as windows, so any two different non-zero values do.
constexpr quintptr kMainWindow = 0x10042;
constexpr quintptr kOtherWindow = 0x20077;
constexpr std::uint32_t kDevTypVolume = 2;

// Lowest byte first, whatever the host's byte order: 22 becomes 16 00 00 00 in hex.
void appendU32(QByteArray *bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes->append(char((value >> (8 * i)) & 0xff));
}

// One UTF-16 code unit per QChar, low byte first: 'C' becomes 43 00, and U+4E32 becomes 32 4E.
void appendUtf16(QByteArray *bytes, const QString &text)
{
    for (const QChar c : text) {
        bytes->append(char(c.unicode() & 0xff));
        bytes->append(char(c.unicode() >> 8));
    }
}

// Header (stated size, device type, reserved) and the name's code units,
// NUL-terminated or not. statedSize < 0 states the real length.
QByteArray record(
    std::uint32_t deviceType, const QString &name, bool terminated = true, qint64 statedSize = -1)
{
    // The name is built first because the header states the length of both. "COM3" with its NUL
    // takes 10 bytes, so the stated size is 12 + 10 = 22.
    QByteArray body;
    appendUtf16(&body, name);
    // Two zero bytes make one UTF-16 NUL.
    if (terminated)
        body.append(2, '\0');
    QByteArray bytes;
    // A size given by the caller is written as it is, even if it contradicts the bytes that
    // follow; the rows on damaged records rely on this.
    appendU32(&bytes, statedSize < 0 ? std::uint32_t(12 + body.size()) : std::uint32_t(statedSize));
    appendU32(&bytes, deviceType);
    appendU32(&bytes, 0);
    return bytes + body;
}

} // namespace

// Each test lays out a record in a byte array, points lParam at it and checks the kind and port
// name that decodeDeviceChange() returns. The table covers the codes, device types and sizes; the
// two other tests cover what a table of bytes can't express, a null record and a misaligned one.
class TestDeviceChangeMessage : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void nullRecordIsNotReadForOtherCodes();
    void recordAtOddAddress();
};

void TestDeviceChangeMessage::decode_data()
{
    QTest::addColumn<quint32>("message");
    QTest::addColumn<quintptr>("window");
    QTest::addColumn<quintptr>("eventCode");
    // The record, followed in memory by trailing bytes that lie outside it.
    QTest::addColumn<QByteArray>("bytes");
    // decode() joins these to the record, so reading past the stated size yields a wrong name
    // instead of going unnoticed.
    QTest::addColumn<QByteArray>("trailing");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");

    const quint32 wm = DeviceChange::kWmDeviceChange;
    const QByteArray none;

    // The record does name COM3, but an arrival is reported without a port name.
    QTest::newRow("arrival of a port") << wm << kMainWindow << quintptr(0x8000) << record(3, "COM3")
                                       << none << int(PortChange::Inserted) << QString();
    QTest::newRow("removal of COM3") << wm << kMainWindow << quintptr(0x8004) << record(3, "COM3")
                                     << none << int(PortChange::Removed) << QStringLiteral("COM3");
    QTest::newRow("removal of a two-digit port")
        << wm << kMainWindow << quintptr(0x8004) << record(3, "COM12") << none
        << int(PortChange::Removed) << QStringLiteral("COM12");
    // The name still reads COM3, so only the device type can rule this record out.
    QTest::newRow("removal of a volume")
        << wm << kMainWindow << quintptr(0x8004) << record(kDevTypVolume, "COM3") << none
        << int(PortChange::None) << QString();
    QTest::newRow("arrival of a volume")
        << wm << kMainWindow << quintptr(0x8000) << record(kDevTypVolume, "E") << none
        << int(PortChange::None) << QString();
    QTest::newRow("query remove is not a removal")
        << wm << kMainWindow << quintptr(0x8001) << record(3, "COM3") << none
        << int(PortChange::None) << QString();
    QTest::newRow("message for another window")
        << wm << kOtherWindow << quintptr(0x8000) << record(3, "COM3") << none
        << int(PortChange::None) << QString();
    // Window, code and record are those of a valid arrival; only the message id differs.
    QTest::newRow("another message id")
        << quint32(0x0218) << kMainWindow << quintptr(0x8000) << record(3, "COM3") << none
        << int(PortChange::None) << QString();
    // Only the whole pointer-sized event code counts, not its low 32 bits.
    if (sizeof(quintptr) == 8) {
        // The low 32 bits are 0x8004, the removal code, so a decoder that narrowed the value would
        // report a removal. A 32-bit quintptr can't hold the constant, hence the condition.
        QTest::newRow("event code with high bits set")
            << wm << kMainWindow << quintptr(Q_UINT64_C(0x100008004)) << record(3, "COM3") << none
            << int(PortChange::None) << QString();
    }
    // Stated size covers "COM3" without its NUL; the bytes after it spell
    // more characters that belong to something else.
    QByteArray trailing;
    // Reading beyond the record would turn COM3 into COM399.
    appendUtf16(&trailing, QStringLiteral("99"));
    trailing.append(2, '\0');
    QTest::newRow("unterminated name")
        << wm << kMainWindow << quintptr(0x8004) << record(3, "COM3", false) << trailing
        << int(PortChange::Removed) << QStringLiteral("COM3");
    // 7 bytes of name are three whole units and half of the '3'. The half is dropped, which leaves
    // COM.
    QTest::newRow("odd stated size cuts a half unit")
        << wm << kMainWindow << quintptr(0x8004) << record(3, "COM3", false, 12 + 7) << trailing
        << int(PortChange::Removed) << QStringLiteral("COM");
    // The stated size also covers XY, so here the NUL ends the name and not the size.
    QTest::newRow("name ends at its NUL inside the record")
        << wm << kMainWindow << quintptr(0x8004)
        << record(3, QStringLiteral("COM5") + QChar(0) + QStringLiteral("XY")) << none
        << int(PortChange::Removed) << QStringLiteral("COM5");
    // Both bytes of these units matter; a decoder that kept only the low byte would pass the ASCII
    // rows and fail here.
    QTest::newRow("non-ASCII name")
        << wm << kMainWindow << quintptr(0x8004) << record(3, QStringLiteral("串口7")) << none
        << int(PortChange::Removed) << QStringLiteral("串口7");
    // 8 is less than the 12 bytes of the header. Even an arrival, which needs no name, is ignored
    // then.
    QTest::newRow("stated size below the header")
        << wm << kMainWindow << quintptr(0x8000) << record(3, "COM3", true, 8) << none
        << int(PortChange::None) << QString();
    // The size claims about 2 GB where 26 bytes exist, trailing ones included. The record must be
    // refused as a whole, not cut to a plausible name.
    QTest::newRow("absurd stated size")
        << wm << kMainWindow << quintptr(0x8004) << record(3, "COM3", false, 0x7fffffff) << trailing
        << int(PortChange::None) << QString();
    // The stated size is just the header's 12, so "99" begins exactly where a name would. It must
    // not be taken for one.
    QTest::newRow("removal record without a name")
        << wm << kMainWindow << quintptr(0x8004) << record(3, QString(), false) << trailing
        << int(PortChange::None) << QString();
    // Here the name part exists but holds only its NUL; a removal that names no port is no removal
    // either.
    QTest::newRow("removal with an empty name")
        << wm << kMainWindow << quintptr(0x8004) << record(3, QString()) << none
        << int(PortChange::None) << QString();
}

void TestDeviceChangeMessage::decode()
{
    QFETCH(quint32, message);
    QFETCH(quintptr, window);
    QFETCH(quintptr, eventCode);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, trailing);
    QFETCH(int, kind);
    QFETCH(QString, name);

    // One contiguous block, so that nothing but the stated size marks the record's end. It has to
    // outlive the decoding, because lParam is a bare pointer into it.
    const QByteArray memory = bytes + trailing;
    DeviceChangeMessage msg;
    msg.message = message;
    msg.window = window;
    msg.wParam = eventCode;
    msg.lParam = memory.constData();

    const PortChange change = decodeDeviceChange(msg, kMainWindow);
    // Compared as int because the table's column is an int.
    QCOMPARE(int(change.kind), kind);
    QCOMPARE(change.portName, name);
}

void TestDeviceChangeMessage::nullRecordIsNotReadForOtherCodes()
{
    // 0x0007 (device nodes changed) carries no record; reading it would crash.
    DeviceChangeMessage msg;
    msg.message = DeviceChange::kWmDeviceChange;
    msg.window = kMainWindow;
    msg.wParam = 0x0007;
    msg.lParam = nullptr;
    QCOMPARE(int(decodeDeviceChange(msg, kMainWindow).kind), int(PortChange::None));

    // A broken arrival or removal without a record is ignored as well.
    for (std::uintptr_t code :
        {DeviceChange::kDbtDeviceArrival, DeviceChange::kDbtDeviceRemoveComplete}) {
        // Only the code changes; lParam is still null from above.
        msg.wParam = code;
        QCOMPARE(int(decodeDeviceChange(msg, kMainWindow).kind), int(PortChange::None));
    }

    // No watched window: even a matching zero handle is not ours.
    const QByteArray port = record(3, "COM3");
    msg.window = 0;
    // With a valid code and record, only the zero handle is left as a reason for None.
    msg.wParam = DeviceChange::kDbtDeviceArrival;
    msg.lParam = port.constData();
    QCOMPARE(int(decodeDeviceChange(msg, 0).kind), int(PortChange::None));
}

void TestDeviceChangeMessage::recordAtOddAddress()
{
    // Records are read byte-wise, so a misaligned one decodes the same (and
    // the sanitizer build would flag an unaligned load).
    const QByteArray port = record(3, "COM4");
    // One filler byte ahead of the record shifts it off the buffer's own alignment.
    QByteArray memory(1, 'x');
    memory += port;
    DeviceChangeMessage msg;
    msg.message = DeviceChange::kWmDeviceChange;
    msg.window = kMainWindow;
    msg.wParam = DeviceChange::kDbtDeviceRemoveComplete;
    // Skips the filler, so the record starts one byte into the buffer and its 32-bit fields are
    // misaligned.
    msg.lParam = memory.constData() + 1;
    const PortChange change = decodeDeviceChange(msg, kMainWindow);
    QCOMPARE(int(change.kind), int(PortChange::Removed));
    QCOMPARE(change.portName, QStringLiteral("COM4"));
}

// Decoding needs neither an event loop nor an application object, so none is created.
QTEST_APPLESS_MAIN(TestDeviceChangeMessage)
#include "tst_devicechangemessage.moc"
