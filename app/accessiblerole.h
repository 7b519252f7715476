#ifndef ACCESSIBLEROLE_H
#define ACCESSIBLEROLE_H

#include <QAccessible>

class QWidget;

namespace AccessibleRole {

// Shows widget to accessibility clients in role, in place of the one Qt gives
// its class (a plain widget is a panel, a label static text). Its name stays
// its accessible name, or a label's text as plain text.
void set(QWidget *widget, QAccessible::Role role);

// Qt gives a widget without an accessible description its tooltip as one,
// markup and all, which a screen reader reads out as it stands: each widget
// under root whose tooltip is markup gets the tooltip's plain text instead.
void keepDescriptionsPlain(QWidget *root);

} // namespace AccessibleRole

#endif // ACCESSIBLEROLE_H
