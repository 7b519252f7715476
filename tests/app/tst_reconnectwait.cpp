// Waiting for a removed port to come back: what each arrival leads to, with
// the library scripted, and that failed tries are repeated on timers, never
// in a loop, and stop when the wait ends or the port goes again.
#include "reconnectdecision.h"
#include "reconnectwait.h"
#include "veskLibrary.h"
#include "veskstub.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
const QString kName = QStringLiteral("COM3");
const QByteArray kPort = QByteArrayLiteral("COM3");
const QByteArray kSerial = QByteArrayLiteral("SN-0042");
// Far above the tries' two seconds, for a busy machine.
constexpr int kTriesTimeoutMs = 20 * vesk::kReopenTries * vesk::kReopenIntervalMs;

int callCount(const char *function) { return int(VeskStub::callsTo(function).size()); }
} // namespace

Q_DECLARE_METATYPE(QVector<int>)

class TestReconnectWait : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void arrival_data();
    void arrival();
    void endOfTries_data();
    void endOfTries();
    void writtenSerialIsCompared();
    void sharedDecision_data();
    void sharedDecision();
};

void TestReconnectWait::init() { VeskStub::reset(); }

void TestReconnectWait::arrival_data()
{
    QTest::addColumn<QVector<int>>("opens"); // openSerial's results, in turn
    QTest::addColumn<QVector<int>>("reads"); // getSerialNumber's, in turn (then 0)
    QTest::addColumn<QByteArray>("serial"); // what the port that came back holds
    QTest::addColumn<QByteArray>("listed"); // the port list after the arrival
    QTest::addColumn<QString>("outcome"); // reconnected, other, waiting
    QTest::addColumn<int>("opened"); // openSerial calls made
    QTest::addColumn<int>("closed"); // closeSerial calls made

    const QVector<int> none;
    QTest::newRow("same serial") << QVector<int> {7} << none << kSerial << kPort << "reconnected"
                                 << 1 << 0;
    QTest::newRow("other serial") << QVector<int> {7} << none << QByteArray("SN-9") << kPort
                                  << "other" << 1 << 1;
    // A longer number that starts with the remembered one is another device.
    QTest::newRow("serial extended")
        << QVector<int> {7} << none << (kSerial + "1") << kPort << "other" << 1 << 1;
    QTest::newRow("another port arrived")
        << QVector<int> {7} << none << kSerial << QByteArray("COM4") << "waiting" << 0 << 0;
    // Windows refuses the open at the arrival itself; udev changes the group.
    QTest::newRow("busy twice, then opens") << QVector<int> {VESK_E_BUSY, VESK_E_PERMISSION, 7}
                                            << none << kSerial << kPort << "reconnected" << 3 << 0;
    QTest::newRow("opens, serial not read, then read")
        << QVector<int> {7, 8} << QVector<int> {VESK_E_TIMEOUT} << kSerial << kPort << "reconnected"
        << 2 << 1;
    QTest::newRow("opens on the last try")
        << (QVector<int>(vesk::kReopenTries - 1, VESK_E_NO_SUCH_PORT) << 7) << none << kSerial
        << kPort << "reconnected" << vesk::kReopenTries << 0;
    QTest::newRow("never opens") << QVector<int>(vesk::kReopenTries + 2, VESK_E_BUSY) << none
                                 << kSerial << kPort << "waiting" << vesk::kReopenTries << 0;
}

void TestReconnectWait::arrival()
{
    QFETCH(QVector<int>, opens);
    QFETCH(QVector<int>, reads);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, listed);
    QFETCH(QString, outcome);
    QFETCH(int, opened);
    QFETCH(int, closed);

    VeskStub::queueResults("openSerial", std::vector<int32_t>(opens.begin(), opens.end()));
    VeskStub::setResult("openSerial", VESK_E_BUSY);
    VeskStub::queueResults("getSerialNumber", std::vector<int32_t>(reads.begin(), reads.end()));
    VeskStub::setBuffer("getSerialNumber", serial.toStdString() + '\0');

    ReconnectWait wait;
    QSignalSpy reconnected(&wait, &ReconnectWait::reconnected);
    QSignalSpy other(&wait, &ReconnectWait::otherDevice);
    wait.remember(kName, kPort, kSerial);
    wait.start();
    QVERIFY(wait.isWaiting());
    wait.portsListed({QByteArrayLiteral("COM1"), listed});
    // One try at the arrival; any further one later, from the event loop.
    QCOMPARE(callCount("openSerial"), opened > 0 ? 1 : 0);
    QTRY_VERIFY_WITH_TIMEOUT(!wait.isRetrying(), kTriesTimeoutMs);

    QCOMPARE(callCount("openSerial"), opened);
    for (const VeskStub::Call &call : VeskStub::callsTo("openSerial"))
        QCOMPARE(call.text, kPort.toStdString());
    QCOMPARE(callCount("closeSerial"), closed);
    QCOMPARE(reconnected.count(), outcome == QLatin1String("reconnected") ? 1 : 0);
    if (!reconnected.isEmpty()) // the handle that opened, still open
        QCOMPARE(reconnected.first().first().toInt(), opens.at(opened - 1));
    QCOMPARE(other.count(), outcome == QLatin1String("other") ? 1 : 0);
    if (!other.isEmpty())
        QCOMPARE(other.first().first().toByteArray(), serial);
    QCOMPARE(wait.isWaiting(), outcome == QLatin1String("waiting"));
}

void TestReconnectWait::endOfTries_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("waiting");

    // Disconnect and a Connect to any port both end the wait.
    QTest::newRow("wait stopped") << "stop" << false;
    // The port went again while it would not open: its next arrival is new.
    QTest::newRow("second removal") << "removed" << true;
}

// A failed try is repeated on a timer until the wait ends or the port goes
// again; after a second removal the next arrival has all its tries.
void TestReconnectWait::endOfTries()
{
    QFETCH(QString, then);
    QFETCH(bool, waiting);

    VeskStub::setResult("openSerial", VESK_E_BUSY);
    ReconnectWait wait;
    wait.remember(kName, kPort, kSerial);
    wait.start();
    wait.portsListed({kPort});
    QCOMPARE(callCount("openSerial"), 1);
    QVERIFY(wait.isRetrying());
    QTRY_COMPARE_WITH_TIMEOUT(callCount("openSerial"), 2, kTriesTimeoutMs);

    if (then == QLatin1String("stop"))
        wait.stop();
    else
        wait.portRemoved(kName);
    QVERIFY(!wait.isRetrying());
    QCOMPARE(wait.isWaiting(), waiting);
    QCoreApplication::processEvents();
    QCOMPARE(callCount("openSerial"), 2);

    // Another port's removal changes nothing; an arrival is tried only while
    // waiting, and then afresh.
    wait.portRemoved(QStringLiteral("COM4"));
    VeskStub::clearCalls();
    wait.portsListed({kPort});
    QCOMPARE(callCount("openSerial"), waiting ? 1 : 0);
    QCOMPARE(wait.isRetrying(), waiting);
}

// The number a service write stored is the one the returning device must
// give; the one read at Connect no longer is.
void TestReconnectWait::writtenSerialIsCompared()
{
    VeskStub::setResult("openSerial", 5);
    VeskStub::setBuffer("getSerialNumber", "SN-NEW");
    ReconnectWait wait;
    QSignalSpy reconnected(&wait, &ReconnectWait::reconnected);
    wait.remember(kName, kPort, QByteArrayLiteral("SN-OLD"));
    wait.setSerial(QByteArrayLiteral("SN-NEW"));
    wait.start();
    wait.portsListed({kPort});
    QCOMPARE(reconnected.count(), 1);
    QCOMPARE(wait.serial(), QByteArray("SN-NEW"));

    // Not waiting (connected again): an arrival opens nothing.
    VeskStub::clearCalls();
    wait.portsListed({kPort});
    QCOMPARE(callCount("openSerial"), 0);
}

void TestReconnectWait::sharedDecision_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("decision");

    using vesk::ReturnedDevice;
    QTest::newRow("same") << 0 << QByteArray("SN-1\0junk", 9) << int(ReturnedDevice::Same);
    QTest::newRow("other") << 0 << QByteArray("SN-2") << int(ReturnedDevice::Other);
    QTest::newRow("prefix") << 0 << QByteArray("SN-") << int(ReturnedDevice::Other);
    QTest::newRow("empty") << 0 << QByteArray() << int(ReturnedDevice::Other);
    // Filled to its last byte with no NUL: the length is the buffer's.
    QTest::newRow("full buffer") << 0 << QByteArray("SN-1") << int(ReturnedDevice::Same);
    QTest::newRow("read failed") << int(VESK_E_TIMEOUT) << QByteArray("SN-1")
                                 << int(ReturnedDevice::NotRead);
}

void TestReconnectWait::sharedDecision()
{
    QFETCH(int, result);
    QFETCH(QByteArray, buffer);
    QFETCH(int, decision);
    QCOMPARE(int(vesk::judgeReturned(result, buffer.constData(), size_t(buffer.size()), "SN-1")),
        decision);
}

QTEST_MAIN(TestReconnectWait)
#include "tst_reconnectwait.moc"
