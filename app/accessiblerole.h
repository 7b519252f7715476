#ifndef ACCESSIBLEROLE_H
#define ACCESSIBLEROLE_H

#include <QAccessible>

class QWidget;

namespace AccessibleRole {

// Shows widget to accessibility clients in role, in place of the one Qt gives
// its class (a plain widget is a panel, a label static text). Its name stays
// its accessible name, or a label's text as plain text.
void set(QWidget *widget, QAccessible::Role role);

} // namespace AccessibleRole

#endif // ACCESSIBLEROLE_H
