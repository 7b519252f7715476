// The Linux port watcher against the real device library and a private
// virtual-port folder holding links to pseudo-terminals.
#include "portlist.h"
#include "serialportchangefilter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kSignalWaitMs = 3000;
// Long enough for inotify events to be read and handled several times over.
constexpr int kQuietMs = 300;
// The longest name a link can have (NAME_MAX).
constexpr int kLongestName = 255;

// Length of the library's whole port list without its NUL, -1 when unreadable.
int listLength()
{
    std::vector<char> buffer(size_t(8 * vesk::kPortListMaxSize));
    if (listPorts(buffer.data(), int32_t(buffer.size())) < 0)
        return -1;
    return int(qstrlen(buffer.data()));
}

// A pseudo-terminal kept open for as long as the object lives.
class Pty
{
public:
    Pty()
    {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
            m_path = QFile::decodeName(name);
    }
    ~Pty() { close(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    QString path() const { return m_path; }
    void close()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
        m_slave = m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

} // namespace

class TestSerialPortChangeFilterLinux : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linkArrivalAndRemoval();
    void closedTerminalIsRemoval();
    void burstGivesOneSignalEach();
    void folderCreatedLater();
    void noWidgetNoSignals();
    void survivesItsWindow();
    void listBound_data();
    void listBound();
    void nodeGoesBeforeItsEntry();

private:
    QString portFolder() const { return m_tmp->path() + QStringLiteral("/ports"); }
    bool link(const Pty &pty, const QString &name) const
    {
        return QFile::link(pty.path(), portFolder() + QLatin1Char('/') + name);
    }
    bool unlink(const QString &name) const
    {
        return QFile::remove(portFolder() + QLatin1Char('/') + name);
    }

    std::unique_ptr<QTemporaryDir> m_tmp;
};

void TestSerialPortChangeFilterLinux::init()
{
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    // The library lists links only from a folder that nobody else can write.
    QVERIFY(QDir(m_tmp->path()).mkdir(QStringLiteral("ports")));
    QVERIFY(::chmod(QFile::encodeName(portFolder()).constData(), 0700) == 0);
    qputenv("VESK_PORT_DIR", QFile::encodeName(portFolder()));
}

void TestSerialPortChangeFilterLinux::cleanup()
{
    qunsetenv("VESK_PORT_DIR");
    m_tmp.reset();
}

void TestSerialPortChangeFilterLinux::linkArrivalAndRemoval()
{
    QWidget window;
    SerialPortChangeFilter filter(&window);
    QSignalSpy inserted(&filter, SIGNAL(signal_serialPortInserted()));
    QSignalSpy removed(&filter, SIGNAL(signal_serialPortRemoved(QString)));

    Pty pty;
    QVERIFY(!pty.path().isEmpty());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\d+ 串口连接$")));
    QVERIFY(link(pty, QStringLiteral("ttyVESK7")));
    QVERIFY(inserted.wait(kSignalWaitMs));
    QTest::qWait(kQuietMs);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(removed.count(), 0);

    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(QStringLiteral("^\\d+ 串口断开 \"ttyVESK7\"$")));
    QVERIFY(unlink(QStringLiteral("ttyVESK7")));
    QVERIFY(removed.wait(kSignalWaitMs));
    QTest::qWait(kQuietMs);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("ttyVESK7"));
    QCOMPARE(inserted.count(), 1);
}

void TestSerialPortChangeFilterLinux::closedTerminalIsRemoval()
{
    // A simulator that dies leaves its link behind, pointing nowhere: the
    // library stops listing it, and that is a removal.
    Pty pty;
    QVERIFY(link(pty, QStringLiteral("sim0")));
    QWidget window;
    SerialPortChangeFilter filter(&window);
    QSignalSpy inserted(&filter, SIGNAL(signal_serialPortInserted()));
    QSignalSpy removed(&filter, SIGNAL(signal_serialPortRemoved(QString)));

    pty.close();
    QVERIFY(removed.wait(kSignalWaitMs));
    QTest::qWait(kQuietMs);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("sim0"));
    QCOMPARE(inserted.count(), 0);
}

void TestSerialPortChangeFilterLinux::burstGivesOneSignalEach()
{
    QWidget window;
    SerialPortChangeFilter filter(&window);
    QSignalSpy inserted(&filter, SIGNAL(signal_serialPortInserted()));
    QSignalSpy removed(&filter, SIGNAL(signal_serialPortRemoved(QString)));

    // Two ports plugged at once, one of them flickering while it settles.
    Pty a;
    Pty b;
    QVERIFY(link(a, QStringLiteral("portA")));
    QVERIFY(unlink(QStringLiteral("portA")));
    QVERIFY(link(a, QStringLiteral("portA")));
    QVERIFY(link(b, QStringLiteral("portB")));
    QVERIFY(inserted.wait(kSignalWaitMs));
    QTest::qWait(kQuietMs);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(removed.count(), 0);

    // Attribute changes alone change no port. (A linked terminal is left alone:
    // one whose status changed after its link was made no longer counts as the
    // link's port, see the library.)
    Pty other;
    QVERIFY(::chmod(QFile::encodeName(other.path()).constData(), 0600) == 0);
    QVERIFY(::chmod(QFile::encodeName(portFolder()).constData(), 0700) == 0);
    QTest::qWait(kQuietMs);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(removed.count(), 0);

    // Both unplugged at once: one removal per port.
    QVERIFY(unlink(QStringLiteral("portA")));
    QVERIFY(unlink(QStringLiteral("portB")));
    QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 2, kSignalWaitMs);
    QTest::qWait(kQuietMs);
    QCOMPARE(removed.count(), 2);
    QStringList names {removed.at(0).at(0).toString(), removed.at(1).at(0).toString()};
    names.sort();
    QCOMPARE(names, QStringList({QStringLiteral("portA"), QStringLiteral("portB")}));
    QCOMPARE(inserted.count(), 1);
}

void TestSerialPortChangeFilterLinux::folderCreatedLater()
{
    // The program may start before the first simulator creates the folder.
    // The terminal exists beforehand, so only the folder's watch can notice.
    QVERIFY(QDir(portFolder()).removeRecursively());
    Pty pty;
    QWidget window;
    SerialPortChangeFilter filter(&window);
    QSignalSpy inserted(&filter, SIGNAL(signal_serialPortInserted()));

    QVERIFY(QDir(m_tmp->path()).mkdir(QStringLiteral("ports")));
    QVERIFY(::chmod(QFile::encodeName(portFolder()).constData(), 0700) == 0);
    QVERIFY(link(pty, QStringLiteral("late0")));
    QVERIFY(inserted.wait(kSignalWaitMs));
    QTest::qWait(kQuietMs);
    QCOMPARE(inserted.count(), 1);

    // Gone and back again: the folder is watched anew.
    QVERIFY(QDir(portFolder()).removeRecursively());
    QSignalSpy removed(&filter, SIGNAL(signal_serialPortRemoved(QString)));
    QVERIFY(removed.wait(kSignalWaitMs));
    QVERIFY(QDir(m_tmp->path()).mkdir(QStringLiteral("ports")));
    QVERIFY(::chmod(QFile::encodeName(portFolder()).constData(), 0700) == 0);
    QVERIFY(link(pty, QStringLiteral("late1")));
    QVERIFY(inserted.wait(kSignalWaitMs));
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(removed.count(), 1);
}

void TestSerialPortChangeFilterLinux::noWidgetNoSignals()
{
    QObject notAWidget;
    SerialPortChangeFilter filter(&notAWidget);
    QSignalSpy inserted(&filter, SIGNAL(signal_serialPortInserted()));
    QVERIFY(!filter.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), nullptr, nullptr));

    Pty pty;
    QVERIFY(link(pty, QStringLiteral("ttyVESK1")));
    QTest::qWait(kQuietMs);
    QCOMPARE(inserted.count(), 0);
}

void TestSerialPortChangeFilterLinux::survivesItsWindow()
{
    auto *window = new QWidget;
    SerialPortChangeFilter filter(window);
    QSignalSpy inserted(&filter, SIGNAL(signal_serialPortInserted()));
    delete window;

    Pty pty;
    QVERIFY(link(pty, QStringLiteral("ttyVESK2")));
    QTest::qWait(kQuietMs);
    QCOMPARE(inserted.count(), 0);
}

void TestSerialPortChangeFilterLinux::listBound_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("reported");

    QTest::newRow("fits with its NUL") << vesk::kPortListMaxSize - 1 << true;
    QTest::newRow("one byte too many") << vesk::kPortListMaxSize << false;
}

void TestSerialPortChangeFilterLinux::listBound()
{
    // A port arriving makes the list exactly length bytes long: reported only
    // while the window can still list it, with the same bound.
    QFETCH(int, length);
    QFETCH(bool, reported);

    Pty pty;
    QVERIFY(!pty.path().isEmpty());
    int listed = listLength();
    QVERIFY(listed >= 0);
    auto lastNameLength = [&listed, length] { return length - listed - (listed > 0 ? 1 : 0); };
    for (int i = 0; lastNameLength() > kLongestName; ++i) {
        const QString name = QStringLiteral("%1").arg(i, kLongestName - 5, 10, QLatin1Char('0'));
        QVERIFY(link(pty, name));
        listed += (listed > 0 ? 1 : 0) + name.size();
    }
    QCOMPARE(listLength(), listed);

    QWidget window;
    SerialPortChangeFilter filter(&window);
    QSignalSpy inserted(&filter, SIGNAL(signal_serialPortInserted()));
    QSignalSpy removed(&filter, SIGNAL(signal_serialPortRemoved(QString)));
    QVERIFY(link(pty, QString(lastNameLength(), QLatin1Char('z'))));
    QCOMPARE(listLength(), length);
    if (reported)
        QVERIFY(inserted.wait(kSignalWaitMs));
    QTest::qWait(kQuietMs);
    QCOMPARE(inserted.count(), reported ? 1 : 0);
    QCOMPARE(removed.count(), 0);
}

void TestSerialPortChangeFilterLinux::nodeGoesBeforeItsEntry()
{
    // On a real unplug the kernel deletes /dev/ttyUSBn some milliseconds
    // before its /sys/class/tty entry, and on a plug makes the entry first.
    // Played on a made-up /sys/class/tty and /dev, which madeup_tty_test.sh
    // mounts in a namespace of their own (never the machine's).
    if (qEnvironmentVariableIsEmpty("VESK_MADE_UP_TTY"))
        QSKIP("run by madeup_tty_test.sh on a made-up /sys/class/tty and /dev");
    struct statfs fs;
    QVERIFY(statfs("/sys/class/tty", &fs) == 0 && fs.f_type == TMPFS_MAGIC);
    QVERIFY(statfs("/dev", &fs) == 0 && fs.f_type == TMPFS_MAGIC);
    constexpr unsigned int kUsbSerialMajor = 188;
    constexpr unsigned int kMinor = 7;
    const QString entry = QStringLiteral("/sys/class/tty/ttyUSB7");
    const QByteArray node = QByteArrayLiteral("/dev/ttyUSB7");
    auto plugEntry = [&] {
        QFile dev(entry + QStringLiteral("/dev"));
        return QDir().mkpath(entry + QStringLiteral("/device")) && dev.open(QIODevice::WriteOnly)
            && dev.write(
                   QByteArray::number(kUsbSerialMajor) + ':' + QByteArray::number(kMinor) + '\n')
            > 0;
    };
    auto plugNode = [&] {
        return mknod(node.constData(), S_IFCHR | 0600, makedev(kUsbSerialMajor, kMinor)) == 0;
    };
    QVERIFY(plugEntry());
    QVERIFY(plugNode());

    QWidget window;
    SerialPortChangeFilter filter(&window);
    QSignalSpy inserted(&filter, SIGNAL(signal_serialPortInserted()));
    QSignalSpy removed(&filter, SIGNAL(signal_serialPortRemoved(QString)));
    // Several rounds: a round that leaves the watcher's own list behind shows
    // in the next one.
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(::unlink(node.constData()) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), round, kSignalWaitMs);
        QCOMPARE(removed.last().at(0).toString(), QStringLiteral("ttyUSB7"));
        QVERIFY(QDir(entry).removeRecursively());
        QTest::qWait(kQuietMs);
        QCOMPARE(removed.count(), round);
        QCOMPARE(inserted.count(), round - 1);

        QVERIFY(plugEntry());
        QVERIFY(plugNode());
        QTRY_COMPARE_WITH_TIMEOUT(inserted.count(), round, kSignalWaitMs);
        QTest::qWait(kQuietMs);
        QCOMPARE(inserted.count(), round);
        QCOMPARE(removed.count(), round);
    }
}

QTEST_MAIN(TestSerialPortChangeFilterLinux)
#include "tst_serialportchangefilter_linux.moc"
