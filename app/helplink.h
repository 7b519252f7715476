#ifndef HELPLINK_H
#define HELPLINK_H

#include <QString>

class QLabel;

// Makes a label holding one link a control of its own for keyboard and screen
// reader: Tab reaches it, Enter or Space opens it, and it is a link with a
// press action to accessibility clients. Each of these emits the label's
// linkActivated() with the link's target, as a click does.
namespace HelpLink {

void attach(QLabel *label);

// The target of the label's first link, as a click would give it.
QString target(const QLabel *label);

} // namespace HelpLink

#endif // HELPLINK_H
