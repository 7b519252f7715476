// Stands in for a screen reader's UI Automation client, inside the test-only
// build: what Qt's bridge tells clients is recorded here. See the .cpp.
#pragma once

#include <QJsonArray>

namespace UiaClientProbe {
// Redirects the functions of UIAutomationCore.dll through which the bridge
// tells clients of events to recorders, and answers that a client listens.
// False when one of them cannot be redirected (a missing notification
// function, which older systems and Wine lack, is allowed for).
bool install();
// What a client would have been told so far, oldest first.
QJsonArray told();
} // namespace UiaClientProbe
