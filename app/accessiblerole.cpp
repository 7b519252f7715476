#include "accessiblerole.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>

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
