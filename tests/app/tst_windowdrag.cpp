// Dragging the window by its title bar in many small steps, as a hand does,
// with the window's moves applied late as an X server applies them: each step
// the window sits where the pointer is, less the point it was taken by.
#include "veskstub.h"
#include "veskwidget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
constexpr int kSteps = 20;
constexpr int kDrags = 5;
const QPoint kStep(5, 3);
// In the title bar, in window coordinates.
const QPoint kPress(200, 20);
} // namespace

class TestWindowDrag : public QObject
{
    Q_OBJECT

private slots:
    void followsThePointer_data();
    void followsThePointer();
};

void TestWindowDrag::followsThePointer_data()
{
    // Moves the server has not applied yet when it makes a motion event; the
    // event's window position is measured from where the window was before them.
    QTest::addColumn<int>("pending");

    QTest::newRow("moves applied at once") << 0;
    QTest::newRow("one move behind") << 1;
    QTest::newRow("three moves behind") << 3;
}

void TestWindowDrag::followsThePointer()
{
    QFETCH(int, pending);

    VeskStub::reset();
    VeskWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.move(300, 200);

    auto send = [&window](
                    QEvent::Type type, QPoint local, QPoint global, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    };

    QPoint pointer = window.mapToGlobal(kPress);
    for (int drag = 0; drag < kDrags; ++drag) {
        const QPoint step = drag % 2 == 0 ? kStep : -kStep;
        // Between drags the server has caught up.
        const QPoint taken = pointer - window.pos();
        std::vector<QPoint> placed {window.pos()};
        send(QEvent::MouseButtonPress, taken, pointer, Qt::LeftButton);
        for (int i = 1; i <= kSteps; ++i) {
            pointer += step;
            const QPoint serverPos = placed[size_t(qMax(0, int(placed.size()) - 1 - pending))];
            send(QEvent::MouseMove, pointer - serverPos, pointer, Qt::LeftButton);
            placed.push_back(window.pos());
            QVERIFY2(window.pos() == pointer - taken,
                qPrintable(QStringLiteral("drag %1, step %2: window at (%3, %4), %5 px off")
                               .arg(drag + 1)
                               .arg(i)
                               .arg(window.pos().x())
                               .arg(window.pos().y())
                               .arg((window.pos() - (pointer - taken)).manhattanLength())));
        }
        send(QEvent::MouseButtonRelease, pointer - window.pos(), pointer, Qt::NoButton);
    }
}

QTEST_MAIN(TestWindowDrag)
#include "tst_windowdrag.moc"
