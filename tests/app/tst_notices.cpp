// The message line's notices (the trace's state, a problem with the command
// line): each one reaches the user, in turn and for its full time, and a
// failure's reason leaves the screen with its message.
#include "findchild.h"
#include "veskstub.h"
#include "veskwidget.h"
#include "windowfixture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>

#include <memory>

namespace {
// A message shows for six ticks of its timer and goes on the seventh.
constexpr int kTicksShown = 6;
const QString kCannotWrite = QStringLiteral("跟踪文件无法写入");
const QString kLosing = QStringLiteral("跟踪记录有丢失");
const QString kNoTraceFile = QStringLiteral("--trace 缺少文件名");
const QString kUnknown = QStringLiteral("无法识别的参数：");
const QString kNoHome = QStringLiteral("无用户主目录，跟踪已关闭");
using Problem = CommandLine::Problem;
} // namespace

Q_DECLARE_METATYPE(CommandLine::Problem)

class TestNotices : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startNoticesTakeTurns_data();
    void startNoticesTakeTurns();
    void unknownArgumentIsNamed_data();
    void unknownArgumentIsNamed();
    void reasonLeavesWithItsMessage_data();
    void reasonLeavesWithItsMessage();

private:
    QLabel *message() { return vesktest::requireChild<QLabel>(m_window.get(), "label_message"); }
    void makeWindow(int traceState);
    QStringList heard(const QString &awaited);

    std::unique_ptr<VeskWidget> m_window;
    QList<QPointer<QObject>> m_seen;
};

void TestNotices::init() { VeskStub::reset(); }

void TestNotices::cleanup()
{
    QToolTip::hideText();
    m_window.reset();
    m_seen.clear();
}

// What a screen reader has been told since the last look, once awaited is
// among it or the wait is over.
QStringList TestNotices::heard(const QString &awaited)
{
    QStringList seen;
    QDeadlineTimer deadline(kAnnouncementWaitMs);
    do {
        QCoreApplication::processEvents();
        seen << newAnnouncements(m_window.get(), &m_seen);
        dropForeignArrivals(&seen);
    } while (!seen.contains(awaited) && !deadline.hasExpired());
    QCoreApplication::processEvents();
    seen << newAnnouncements(m_window.get(), &m_seen);
    dropForeignArrivals(&seen);
    return seen;
}

void TestNotices::makeWindow(int traceState)
{
    VeskStub::setResult("veskTraceState", traceState);
    m_window = std::make_unique<VeskWidget>();
}

void TestNotices::startNoticesTakeTurns_data()
{
    QTest::addColumn<int>("traceState"); // what the library says at start
    QTest::addColumn<Problem>("problem");
    QTest::addColumn<QString>("badArgument");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("trace not written, unknown argument")
        << int(VESK_E_SYSTEM) << Problem::UnknownArgument << "--bogus"
        << QStringList {kCannotWrite, kUnknown + "--bogus"};
    QTest::newRow("trace losing lines, unknown argument")
        << 2 << Problem::UnknownArgument << "--bogus"
        << QStringList {kLosing, kUnknown + "--bogus"};
    QTest::newRow("trace not written, --trace without a file")
        << int(VESK_E_SYSTEM) << Problem::MissingTraceFile << "--trace"
        << QStringList {kCannotWrite, kNoTraceFile};
    QTest::newRow("no home for the support trace alone")
        << 0 << Problem::NoSupportTraceFolder << "--support-trace" << QStringList {kNoHome};
    QTest::newRow("trace losing lines alone") << 2 << Problem::None << "" << QStringList {kLosing};
    QTest::newRow("unknown argument alone")
        << 1 << Problem::UnknownArgument << "-x" << QStringList {kUnknown + "-x"};
}

// As main() starts the window: the trace is looked at while it is built, the
// command line after it is shown.
void TestNotices::startNoticesTakeTurns()
{
    QFETCH(int, traceState);
    QFETCH(Problem, problem);
    QFETCH(QString, badArgument);
    QFETCH(QStringList, shown);

    makeWindow(traceState);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_window->showCommandLineProblem(problem, badArgument);
    for (const QString &text : qAsConst(shown)) {
        // Heard once, when it is shown, never ahead of its turn.
        QCOMPARE(heard(text), QStringList(text));
        for (int tick = 0; tick < kTicksShown; ++tick) {
            QCOMPARE(message()->text(), text);
            m_window->slot_msgTimeout();
        }
        QCOMPARE(message()->text(), text);
        m_window->slot_msgTimeout();
    }
    QCOMPARE(message()->text(), QString());
}

void TestNotices::unknownArgumentIsNamed_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("shown"); // the whole message, or its start when cut

    QTest::newRow("short") << "--trce" << kUnknown + "--trce";
    QTest::newRow("not Latin") << "—调试" << kUnknown + "—调试";
    QTest::newRow("line break") << "a\nb\tc" << kUnknown + "a?b?c";
    QTest::newRow("longer than the line") << QString(300, QLatin1Char('w')) << kUnknown + "www";
}

// The message names the argument, on one line that fits the message line.
void TestNotices::unknownArgumentIsNamed()
{
    QFETCH(QString, argument);
    QFETCH(QString, shown);

    makeWindow(0);
    m_window->showCommandLineProblem(Problem::UnknownArgument, argument);
    const QString text = message()->text();
    const QFontMetrics metrics(message()->font());
    QVERIFY2(
        metrics.horizontalAdvance(text) <= message()->contentsRect().width(), qPrintable(text));
    if (text != shown) {
        QVERIFY2(text.startsWith(shown), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("…")), qPrintable(text));
    }
}

void TestNotices::reasonLeavesWithItsMessage_data()
{
    QTest::addColumn<bool>("newerMessage"); // else the message clears itself

    QTest::newRow("message clears itself") << false;
    QTest::newRow("a newer message") << true;
}

// A failure's reason is the message line's tooltip: once its message has
// gone, a tooltip still on screen goes too.
void TestNotices::reasonLeavesWithItsMessage()
{
    QFETCH(bool, newerMessage);

    // Listed before the window is made: its port watcher, woken by any other
    // program's terminal, then finds no arrival that would replace the message.
    VeskStub::setBuffer("listPorts", "COM3");
    makeWindow(0);
    vesktest::requireChild<QPushButton>(m_window.get(), "pushButton_refreshDevList")->click();
    VeskStub::setResult("openSerial", VESK_E_BUSY);
    vesktest::requireChild<QPushButton>(m_window.get(), "pushButton_openDevice")->click();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QString reason = message()->toolTip();
    QVERIFY(!reason.isEmpty());

    QToolTip::showText(message()->mapToGlobal(QPoint(2, 2)), reason, message());
    QTRY_VERIFY(QToolTip::isVisible());
    if (newerMessage) {
        m_window->slot_showMsg(QStringLiteral("next"));
    } else {
        for (int tick = 0; tick <= kTicksShown; ++tick)
            m_window->slot_msgTimeout();
        QCOMPARE(message()->text(), QString());
    }
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(message()->toolTip(), QString());
    QCOMPARE(message()->accessibleDescription(), QString());
}

QTEST_MAIN(TestNotices)
#include "tst_notices.moc"
