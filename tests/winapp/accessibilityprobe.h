// What a Windows screen reader is served, read inside the test-only build
// (Wine cannot serve UI Automation to another process). See the .cpp.
#pragma once

#include <QJsonObject>

class QWidget;

namespace AccessibilityProbe {
// True when VESK_PROBE_ACCESSIBILITY=1 asked for the report.
bool wanted();
// Activates Qt's UI Automation bridge for the window on the first call, as a
// screen reader's first request does, and from then on records the events the
// bridge is given. Returns the bridge's state, the window's accessible tree,
// the focus as the bridge reports it and the events recorded so far.
QJsonObject report(QWidget *window);
} // namespace AccessibilityProbe
