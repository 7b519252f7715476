#ifndef WINDOWFIXTURE_H
#define WINDOWFIXTURE_H

// A main window on the scripted library, shown and active, for the tests of
// what a keyboard and a screen reader meet; and what a screen reader is given.
#include "devdebugwidget.h"
#include "findchild.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {
// Far above the few milliseconds an announcement takes.
constexpr int kAnnouncementWaitMs = 5000;

inline void walk(QAccessibleInterface *iface, QList<QAccessibleInterface *> *all)
{
    all->append(iface);
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface *child = iface->child(i))
            walk(child, all);
    }
}

// The announcements a screen reader has been given since the last look: the
// notifications that appeared in a window's status bar, with their texts.
inline QStringList newAnnouncements(QWidget *window, QList<QPointer<QObject>> *seen)
{
    QStringList texts;
    QList<QAccessibleInterface *> all;
    walk(QAccessible::queryAccessibleInterface(window), &all);
    for (QAccessibleInterface *iface : qAsConst(all)) {
        // A note already hidden by the next one (another program's port
        // arrival, say) was still announced when it appeared.
        if (iface->role() != QAccessible::Notification || seen->contains(iface->object()))
            continue;
        seen->append(iface->object());
        // Spoken without a role only inside a status bar.
        QAccessibleInterface *parent = iface->parent();
        texts << ((parent && parent->role() == QAccessible::StatusBar)
                ? iface->text(QAccessible::Name)
                : QStringLiteral("(outside a status bar) ") + iface->text(QAccessible::Name));
    }
    return texts;
}

// The window watches the machine's device folders, where other programs open
// terminals at any time: an arrival the test did not make is theirs, in
// whichever language the window speaks.
inline void dropForeignArrivals(QStringList *heard)
{
    const char arrival[] = "检测到串口设备插入";
    heard->removeAll(QString::fromUtf8(arrival));
    heard->removeAll(QCoreApplication::translate("VeskWidget", arrival));
}

inline QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

class WindowFixture
{
protected:
    template <typename T> T *child(const char *name)
    {
        return vesktest::requireChild<T>(m_window.get(), name);
    }
    void setUp()
    {
        m_arrivalMade = false;
        VeskStub::reset();
        m_window = std::make_unique<VeskWidget>();
        m_window->setDebugEnabled(true);
        showActive(m_window.get());
        announced();
        VeskStub::clearCalls();
    }

    void showActive(QWidget *window)
    {
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY(window->isActiveWindow());
    }

    void fillList(const std::string &ports)
    {
        VeskStub::setBuffer("listPorts", ports);
        child<QPushButton>("pushButton_refreshDevList")->click();
    }

    void pressConnect()
    {
        auto *connect = child<QPushButton>("pushButton_openDevice");
        connect->setFocus();
        // As a keyboard user does: the focus is on the button that is pressed.
        QTest::keyClick(connect, Qt::Key_Space);
    }

    // Lets the announcements of the last action be made, then takes them.
    // atLeast: how many are awaited (on a busy machine the window's
    // activation, which a first announcement waits for, can come late).
    QStringList announced(int atLeast = 0)
    {
        QStringList seen;
        QDeadlineTimer deadline(kAnnouncementWaitMs);
        do {
            // An announcement is made once the slot that made the result returns.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            seen << newAnnouncements(m_window.get(), &m_seen);
            if (auto *service = m_window->findChild<DevDebugWidget *>())
                seen << newAnnouncements(service, &m_seen);
            if (!m_arrivalMade)
                dropForeignArrivals(&seen);
        } while (seen.size() < atLeast && !deadline.hasExpired());
        return seen;
    }

    QStringList focusRound(QWidget *window, int steps)
    {
        QStringList names;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            names << (focused && focused->window() == window ? focused->objectName() : QString());
        }
        return names;
    }

    std::unique_ptr<VeskWidget> m_window;
    QList<QPointer<QObject>> m_seen;
    bool m_arrivalMade = false;
};

#endif // WINDOWFIXTURE_H
