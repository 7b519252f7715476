// Dragging the real window by its title bar on an X screen, with the pointer
// moved by xdotool as a hand moves it: many small steps, while the program
// still works through the moves it asked for. After every drag the window
// sits where the pointer took it.
#include "veskstub.h"
#include "veskwidget.h"

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {
constexpr int kSteps = 20;
constexpr int kDrags = 5;
const QPoint kStep(5, 3);
// In the title bar, in window coordinates.
const QPoint kPress(200, 20);
const QPoint kWindowPos(150, 120);
// xdotool itself, the X server and the window's last moves on a busy machine.
constexpr int kDragTimeoutMs = 20000;
constexpr int kSettleMs = 5000;
// Between two steps, in seconds: a mouse reports about a hundred times a second.
// Sent all at once, the steps would reach the program as one event.
const QString kStepPause = QStringLiteral("0.01");
} // namespace

class TestDrag : public QObject
{
    Q_OBJECT

private slots:
    void followsThePointer();
};

void TestDrag::followsThePointer()
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        QSKIP("xdotool is not installed");
    VeskStub::reset();
    VeskWidget window;
    window.move(kWindowPos);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.pos(), kWindowPos);

    QStringList offCounts;
    int drifted = 0;
    for (int drag = 0; drag < kDrags; ++drag) {
        const QPoint step = drag % 2 == 0 ? kStep : -kStep;
        const QPoint start = window.mapToGlobal(kPress);
        QStringList arguments {QStringLiteral("mousemove"), QString::number(start.x()),
            QString::number(start.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int i = 0; i < kSteps; ++i) {
            arguments << QStringLiteral("sleep") << kStepPause
                      << QStringLiteral("mousemove_relative") << QStringLiteral("--")
                      << QString::number(step.x()) << QString::number(step.y());
        }
        arguments << QStringLiteral("mouseup") << QStringLiteral("1");

        // Run alongside the event loop, so that the events queue up as a
        // hand's do while the program is busy moving the window.
        const QPoint before = window.pos();
        QProcess process;
        process.start(xdotool, arguments);
        QVERIFY(process.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, kDragTimeoutMs);
        QCOMPARE(process.exitCode(), 0);
        QTRY_COMPARE(QCursor::pos(), start + kSteps * step);

        const QPoint wanted = before + kSteps * step;
        // The window's last moves may still be on their way.
        QDeadlineTimer settle(kSettleMs);
        while (window.pos() != wanted && !settle.hasExpired())
            QTest::qWait(10);
        offCounts << QString::number((window.pos() - wanted).manhattanLength());
        if (window.pos() != wanted)
            ++drifted;
    }
    QVERIFY2(drifted == 0,
        qPrintable(QStringLiteral("%1 of %2 drags left the window off the pointer by %3 px")
                       .arg(drifted)
                       .arg(kDrags)
                       .arg(offCounts.join(QStringLiteral(", ")))));
}

QTEST_MAIN(TestDrag)
#include "tst_drag.moc"
