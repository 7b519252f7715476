#include "accessiblerole.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace {
constexpr char kRoleProperty[] = "veskAccessibleRole";

class RoleAccessible : public QAccessibleWidget
{
public:
    RoleAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *label = qobject_cast<const QLabel *>(widget());
        if (t != QAccessible::Name || !label || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        if (label->textFormat() == Qt::PlainText)
            return label->text();
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText();
    }
};

// The description this unit gave a widget, to tell it from one given otherwise.
constexpr char kPlainTipProperty[] = "veskPlainToolTip";

class PlainDescriptions : public QObject
{
public:
    using QObject::QObject;

    static void apply(QWidget *widget)
    {
        const QString tip = widget->toolTip();
        const QString given = widget->property(kPlainTipProperty).toString();
        if (!widget->accessibleDescription().isEmpty() && widget->accessibleDescription() != given)
            return;
        QString plain;
        if (Qt::mightBeRichText(tip)) {
            plain = QTextDocumentFragment::fromHtml(tip).toPlainText();
            // Kept white space comes out as no-break spaces.
            plain.replace(QChar::Nbsp, QLatin1Char(' '));
        }
        widget->setProperty(kPlainTipProperty, plain);
        if (widget->accessibleDescription() != plain)
            widget->setAccessibleDescription(plain);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ToolTipChange && watched->isWidgetType())
            apply(static_cast<QWidget *>(watched));
        return false;
    }
};

QAccessibleInterface *roleFactory(const QString &, QObject *object)
{
    const QVariant role = object ? object->property(kRoleProperty) : QVariant();
    if (!role.isValid() || !object->isWidgetType())
        return nullptr;
    return new RoleAccessible(static_cast<QWidget *>(object), QAccessible::Role(role.toInt()));
}
} // namespace

void AccessibleRole::set(QWidget *widget, QAccessible::Role role)
{
    // Qt keeps a factory once, however often it is given.
    QAccessible::installFactory(roleFactory);
    widget->setProperty(kRoleProperty, int(role));
    // An interface Qt made before the role was given would stand for the
    // widget from now on: let the factory make the next one.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface && iface->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void AccessibleRole::keepDescriptionsPlain(QWidget *root)
{
    auto *filter = new PlainDescriptions(root);
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        widget->installEventFilter(filter);
        PlainDescriptions::apply(widget);
    }
}
