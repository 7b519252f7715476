#include "announcer.h"

#include "accessiblerole.h"
#include "lampstate.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {
// A screen reader reads an announcement some time after it appeared, on a
// busy machine seconds after: it stays in the tree that long, then goes.
constexpr int kAnnouncementKeptMs = 30000;
const char kAnnouncementName[] = "announcement";
} // namespace

Announcer::Announcer(QWidget *statusBar, QLabel *messageLine, QObject *parent)
    : QObject(parent)
    , m_statusBar(statusBar)
    , m_messageLine(messageLine)
    , m_messagePending(false)
    , m_windowShownBefore(false)
    , m_lampState(lampText(kLampGray))
{
    // In a status bar, Orca speaks a notification without saying "notification".
    AccessibleRole::set(statusBar, QAccessible::StatusBar);
    AccessibleRole::keepDescriptionsPlain(statusBar->window());
    statusBar->window()->installEventFilter(this);
}

QString Announcer::lampText(int lampState)
{
    // Its colour alone tells a screen-reader user nothing.
    switch (lampState) {
    case kLampGray:
        return tr("未连接");
    case kLampGreen:
        return tr("已连接");
    case kLampYellow:
        return tr("等待设备重新连接");
    case kLampRed:
        return tr("读取失败");
    default:
        return QString();
    }
}

void Announcer::messageShown()
{
    // Read when spoken: the reason comes to the line after its message.
    m_messagePending = true;
    add(QString());
}

void Announcer::lampChanged(const QString &state)
{
    if (state == m_lampState)
        return;
    // Only the state the go ends in is news: a Connect whose reading fails
    // lit green on the way to red.
    m_parts.removeOne(m_lampState);
    m_lampState = state;
    add(state);
}

void Announcer::deviceRead(int position, const QString &firmware, const QString &serial)
{
    add(tr("当前位置：%1").arg(position));
    add(tr("固件版本：%1").arg(firmware));
    add(tr("序列号：%1").arg(serial));
}

void Announcer::serialRead(const QString &serial) { add(tr("序列号：%1").arg(serial)); }

void Announcer::position(bool known, int position)
{
    add(known ? tr("当前位置：%1").arg(position) : m_lampState);
}

void Announcer::followChoices(QComboBox *combo) { combo->installEventFilter(this); }

void Announcer::add(const QString &part)
{
    if (!part.isEmpty())
        m_parts << part;
    // Once the slot that made the result has returned, with all its parts.
    QTimer::singleShot(0, this, &Announcer::speak);
}

void Announcer::speak()
{
    // Said before the window first comes up (a start-up message), it would be
    // cut off by the screen reader's presentation of the new window.
    if (!m_windowShownBefore && !m_statusBar->window()->isActiveWindow())
        return;
    m_windowShownBefore = true;
    QStringList parts;
    if (m_messagePending) {
        const QString message = m_messageLine->text();
        const QString reason = m_messageLine->accessibleDescription();
        if (!message.isEmpty())
            parts << (reason.isEmpty() ? message : tr("%1：%2").arg(message, reason));
        m_messagePending = false;
    }
    parts << m_parts;
    m_parts.clear();
    if (parts.isEmpty())
        return;

    // A new object for each: a reader that gets to an earlier one late must
    // still find that one's own text.
    if (m_last)
        m_last->hide();
    auto *note = new QWidget(m_statusBar);
    note->setObjectName(QLatin1String(kAnnouncementName));
    note->setGeometry(0, 0, 0, 0);
    note->setAccessibleName(parts.join(tr("，")));
    AccessibleRole::set(note, QAccessible::Notification);
    // Appearing is what Orca speaks.
    note->show();
    QAccessibleEvent alert(note, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
#ifdef Q_OS_WIN
    // Qt's UI Automation bridge only beeps on an alert; a value change it
    // passes on as a notification with the text, which Narrator and NVDA
    // speak. Orca is not sent it: it speaks the note's appearing already.
    QAccessibleValueChangeEvent told(note, note->accessibleName());
    QAccessible::updateAccessibility(&told);
#endif
    QTimer::singleShot(kAnnouncementKeptMs, note, &QObject::deleteLater);
    m_last = note;
}

bool Announcer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_statusBar->window() && event->type() == QEvent::WindowActivate
        && !m_windowShownBefore)
        QTimer::singleShot(0, this, &Announcer::speak);
    auto *combo = qobject_cast<QComboBox *>(watched);
    if (combo && event->type() == QEvent::KeyPress && !combo->view()->isVisible()) {
        // Known once the key has been handled.
        const int before = combo->currentIndex();
        const QPointer<QComboBox> box(combo);
        QTimer::singleShot(0, this, [this, box, before] {
            QComboBox *combo = box.data();
            if (!combo)
                return;
            if (combo->currentIndex() == before || combo->view()->isVisible())
                return;
            add(combo->currentText());
            // What the system says of the port, as the open list's item has it.
            add(combo->currentData(Qt::AccessibleDescriptionRole).toString());
        });
    }
    return QObject::eventFilter(watched, event);
}
