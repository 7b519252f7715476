#include "helplink.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>

namespace {
// Marks the labels this unit serves, for the accessibility factory.
constexpr char kHelpLinkProperty[] = "veskHelpLink";

void activate(QLabel *label)
{
    const QString link = HelpLink::target(label);
    if (!link.isEmpty())
        emit label->linkActivated(link);
}

QString plainText(const QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Qt shows a label as static text without actions; this one is a link that
// can be pressed.
class HelpLinkAccessible : public QAccessibleWidget
{
public:
    explicit HelpLinkAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Link)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return plainText(label());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            activate(label());
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    QLabel *label() const { return static_cast<QLabel *>(widget()); }
};

QAccessibleInterface *helpLinkFactory(const QString &, QObject *object)
{
    if (object && object->property(kHelpLinkProperty).toBool())
        return new HelpLinkAccessible(static_cast<QLabel *>(object));
    return nullptr;
}

// The next control a Tab (or Shift+Tab) reaches from widget in its window.
void moveFocus(QWidget *widget, bool forward)
{
    QWidget *candidate = widget;
    for (;;) {
        candidate = forward ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate == widget)
            return;
        if (candidate->window() == widget->window() && candidate->isVisible()
            && candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

class HelpLinkKeys : public QObject
{
public:
    explicit HelpLinkKeys(QLabel *label)
        : QObject(label)
    {
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // A label with links would take Tab to its link first: one stop only.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            moveFocus(static_cast<QWidget *>(watched), key->key() == Qt::Key_Tab);
            return true;
        }
        const bool opens = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || key->key() == Qt::Key_Space;
        if (!opens || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        activate(static_cast<QLabel *>(watched));
        return true;
    }
};
} // namespace

QString HelpLink::target(const QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor())
                return format.anchorHref();
        }
    }
    return QString();
}

void HelpLink::attach(QLabel *label)
{
    // Qt adds a factory once, however often it is given.
    QAccessible::installFactory(helpLinkFactory);
    label->setProperty(kHelpLinkProperty, true);
    // An interface Qt made for the label before it was marked would stand
    // for it from now on: let the factory make the next one.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
    if (iface && !dynamic_cast<HelpLinkAccessible *>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));

    // Focus on the label as a whole, shown with a frame the mouse never brings.
    label->setFocusPolicy(Qt::StrongFocus);
    label->setStyleSheet(QStringLiteral("QLabel:focus{border:1px dotted #FFFFFF;}"));
    new HelpLinkKeys(label);
}
