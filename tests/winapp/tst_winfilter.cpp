// The port-change filter on Windows itself: real WM_DEVICECHANGE messages,
// records as Windows lays them out, sent to the real native windows, and the
// main window's reaction through the scripted library.
#include "findchild.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <windows.h>

#include <dbt.h>

#include <cstring>
#include <memory>

namespace {
const QString kGray = QStringLiteral("border-image: url(:/image/grayPot.png);");
const QString kGreen = QStringLiteral("border-image: url(:/image/greenPot.png);");

struct PortRecord
{
    DEV_BROADCAST_PORT_W port;
    WCHAR rest[32];
};

// A port record as Windows fills it: the stated size covers the name and its NUL.
PortRecord portRecord(const wchar_t *name)
{
    PortRecord record;
    std::memset(&record, 0, sizeof record);
    const size_t length = std::wcslen(name);
    record.port.dbcp_size
        = DWORD(offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + (length + 1) * sizeof(WCHAR));
    record.port.dbcp_devicetype = DBT_DEVTYP_PORT;
    std::wcscpy(record.port.dbcp_name, name);
    return record;
}

HWND hwndOf(QWidget *widget) { return reinterpret_cast<HWND>(widget->winId()); }

// Sent, not posted: the reaction has happened when this returns, as with a
// broadcast that Windows delivers to each window in turn.
void send(QWidget *target, WPARAM event, const void *record)
{
    SendMessageW(hwndOf(target), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
}
} // namespace

class TestWinFilter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void arrivalRefreshes();
    void removal_data();
    void removal();
    void removalReportedOnce();
    void ignored_data();
    void ignored();
    void serviceWindowIgnored();

private:
    template <typename T> T *child(const char *name)
    {
        return vesktest::requireChild<T>(m_window.get(), name);
    }
    void connectTo(const std::string &ports, int handle, int index = 0);
    // What a port event may cause; the position poll runs on regardless.
    bool portCallsMade() const
    {
        return !VeskStub::callsTo("listPorts").empty() || !VeskStub::callsTo("closeSerial").empty()
            || !VeskStub::callsTo("openSerial").empty();
    }

    std::unique_ptr<VeskWidget> m_window;
};

void TestWinFilter::init()
{
    VeskStub::reset();
    m_window = std::make_unique<VeskWidget>();
    // A native window is all a message needs; showing each one costs Wine a second.
    QVERIFY(m_window->winId());
    VeskStub::clearCalls();
}

void TestWinFilter::cleanup() { m_window.reset(); }

void TestWinFilter::connectTo(const std::string &ports, int handle, int index)
{
    VeskStub::setBuffer("listPorts", ports);
    child<QPushButton>("pushButton_refreshDevList")->click();
    child<QComboBox>("comboBox_deviceList")->setCurrentIndex(index);
    VeskStub::setResult("openSerial", handle);
    child<QPushButton>("pushButton_openDevice")->click();
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), kGreen);
    VeskStub::clearCalls();
}

void TestWinFilter::arrivalRefreshes()
{
    VeskStub::setBuffer("listPorts", "COM3,COM12");
    const PortRecord record = portRecord(L"COM12");
    send(m_window.get(), DBT_DEVICEARRIVAL, &record);

    QCOMPARE(VeskStub::callsTo("listPorts").size(), size_t(1));
    QCOMPARE(child<QComboBox>("comboBox_deviceList")->count(), 2);
    QCOMPARE(child<QComboBox>("comboBox_deviceList")->itemText(1), QStringLiteral("COM12"));
    QCOMPARE(child<QLabel>("label_message")->text(), QStringLiteral("检测到串口设备插入"));
}

void TestWinFilter::removal_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("closes");
    QTest::addColumn<QString>("lamp");

    QTest::newRow("connected port") << "COM12" << 1 << kGray;
    QTest::newRow("other port") << "COM3" << 0 << kGreen;
    // The name is compared exactly, as the library lists it.
    QTest::newRow("other case") << "com12" << 0 << kGreen;
}

void TestWinFilter::removal()
{
    QFETCH(QString, port);
    QFETCH(int, closes);
    QFETCH(QString, lamp);

    // COM12: a name past COM9, which Windows opens only with the \\.\ prefix.
    connectTo("COM3,COM12", 7, 1);
    VeskStub::setBuffer("listPorts", "COM3");

    const PortRecord record = portRecord(reinterpret_cast<const wchar_t *>(port.utf16()));
    send(m_window.get(), DBT_DEVICEREMOVECOMPLETE, &record);

    QCOMPARE(int(VeskStub::callsTo("closeSerial").size()), closes);
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), lamp);
    // Any port's removal refreshes the list.
    QCOMPARE(VeskStub::callsTo("listPorts").size(), size_t(1));
    QCOMPARE(child<QComboBox>("comboBox_deviceList")->count(), 1);
    if (closes)
        QCOMPARE(child<QLabel>("label_message")->text(), QStringLiteral("串口设备被移除"));
}

void TestWinFilter::removalReportedOnce()
{
    connectTo("COM3", 4);
    VeskStub::setBuffer("listPorts", "");
    const PortRecord record = portRecord(L"COM3");
    send(m_window.get(), DBT_DEVICEREMOVECOMPLETE, &record);
    send(m_window.get(), DBT_DEVICEREMOVECOMPLETE, &record);

    // The second message finds nothing connected: no second close.
    QCOMPARE(VeskStub::callsTo("closeSerial").size(), size_t(1));
    QCOMPARE(VeskStub::callsTo("closeSerial").front().handle, 4);
}

void TestWinFilter::ignored_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("volume removal") << 0;
    QTest::newRow("device nodes changed, no record") << 1;
    QTest::newRow("query remove of the port") << 2;
}

void TestWinFilter::ignored()
{
    QFETCH(int, kind);
    connectTo("COM3", 5);

    DEV_BROADCAST_VOLUME volume;
    std::memset(&volume, 0, sizeof volume);
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    const PortRecord port = portRecord(L"COM3");
    if (kind == 0)
        send(m_window.get(), DBT_DEVICEREMOVECOMPLETE, &volume);
    else if (kind == 1)
        send(m_window.get(), DBT_DEVNODES_CHANGED, nullptr);
    else
        send(m_window.get(), DBT_DEVICEQUERYREMOVE, &port);

    QVERIFY(!portCallsMade());
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), kGreen);
}

void TestWinFilter::serviceWindowIgnored()
{
    connectTo("COM3", 5);
    auto *service = child<QWidget>("DevDebugWidget");
    QVERIFY(service->isWindow());
    QVERIFY(hwndOf(service) && hwndOf(service) != hwndOf(m_window.get()));

    const PortRecord record = portRecord(L"COM3");
    send(service, DBT_DEVICEARRIVAL, &record);
    send(service, DBT_DEVICEREMOVECOMPLETE, &record);

    QVERIFY(!portCallsMade());
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), kGreen);
}

QTEST_MAIN(TestWinFilter)
#include "tst_winfilter.moc"
