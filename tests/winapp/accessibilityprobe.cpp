// Narrator and NVDA reach the window through the UI Automation bridge of Qt's
// Windows platform plugin. Wine 8 serves UI Automation and MSAA to no other
// process, so the test-only build asks the bridge from inside: it sends the
// window the request a screen reader's first query sends (WM_GETOBJECT for the
// UI Automation root), which is what switches Qt's accessibility on, then
// reads the tree the bridge serves and records every event the window raises
// for it. A Qt built without accessibility, or a platform plugin without the
// bridge, never becomes active and records nothing.
#include "accessibilityprobe.h"

#include "uiaclientprobe.h"

#include <QAccessible>
#include <QJsonArray>
#include <QMetaEnum>
#include <QWidget>

#include <windows.h>

// Without it Qt serves Windows screen readers nothing at all: better no build.
#if !QT_CONFIG(accessibility)
#error "This Qt was built without accessibility"
#endif

namespace {
// UiaRootObjectId of uiautomationcoreapi.h: the object id of the request.
constexpr LONG kUiaRootObjectId = -25;
// A bound on what is kept, should a fault make the window raise events without
// end; far above what the checks bring about.
constexpr int kMaxEvents = 2000;

struct Recorder
{
    bool tried = false;
    bool activeBefore = false;
    bool providerReturned = false;
    bool clientTapped = false;
    int dropped = 0;
    QJsonArray events;
};

Recorder &recorder()
{
    static Recorder instance;
    return instance;
}

template <typename E> QString keyOf(E value)
{
    const char *key = QMetaEnum::fromType<E>().valueToKey(value);
    return key ? QString::fromLatin1(key) : QString::number(int(value));
}

void describeInterface(QJsonObject &entry, QAccessibleInterface *iface)
{
    if (!iface || !iface->isValid())
        return;
    entry[QStringLiteral("role")] = keyOf(iface->role());
    entry[QStringLiteral("name")] = iface->text(QAccessible::Name);
    entry[QStringLiteral("description")] = iface->text(QAccessible::Description);
    entry[QStringLiteral("value")] = iface->text(QAccessible::Value);
}

void record(QAccessibleEvent *event)
{
    Recorder &rec = recorder();
    const QAccessible::Event type = event->type();
    // Creation, destruction and moves announce nothing, and an object being
    // destroyed must not be asked for its texts.
    const bool kept = type != QAccessible::ObjectCreated && type != QAccessible::ObjectDestroyed
        && type != QAccessible::LocationChanged && type != QAccessible::ParentChanged;
    if (kept && rec.events.size() < kMaxEvents) {
        QJsonObject entry;
        entry[QStringLiteral("seq")] = rec.events.size();
        entry[QStringLiteral("type")] = keyOf(type);
        QObject *object = event->object();
        entry[QStringLiteral("object")] = object ? object->objectName() : QString();
        describeInterface(entry, event->accessibleInterface());
        if (type == QAccessible::ValueChanged)
            entry[QStringLiteral("newValue")]
                = static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
        rec.events.append(entry);
    } else if (kept) {
        ++rec.dropped;
    }
    // Passed on, so the bridge still gets every event as it would without us.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(record);
}

void activate(QWidget *window)
{
    Recorder &rec = recorder();
    rec.tried = true;
    rec.activeBefore = QAccessible::isActive();
    rec.clientTapped = UiaClientProbe::install();
    QAccessible::installUpdateHandler(record);
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    const LRESULT provider
        = SendMessageW(hwnd, WM_GETOBJECT, 0, static_cast<LPARAM>(kUiaRootObjectId));
    rec.providerReturned = provider != 0;
}

QJsonObject describeNode(QAccessibleInterface *iface)
{
    QJsonObject node;
    QObject *object = iface->object();
    node[QStringLiteral("object")] = object ? object->objectName() : QString();
    describeInterface(node, iface);
    const QAccessible::State state = iface->state();
    node[QStringLiteral("focusable")] = bool(state.focusable);
    node[QStringLiteral("focused")] = bool(state.focused);
    node[QStringLiteral("disabled")] = bool(state.disabled);
    node[QStringLiteral("invisible")] = bool(state.invisible);
    QJsonArray actions;
    if (QAccessibleActionInterface *action = iface->actionInterface()) {
        for (const QString &name : action->actionNames())
            actions.append(name);
    }
    node[QStringLiteral("actions")] = actions;
    return node;
}

// The tree in reading order (depth first), as a screen reader walks it.
void walk(QAccessibleInterface *iface, int depth, QJsonArray &nodes)
{
    if (!iface || !iface->isValid())
        return;
    QJsonObject node = describeNode(iface);
    node[QStringLiteral("depth")] = depth;
    nodes.append(node);
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i)
        walk(iface->child(i), depth + 1, nodes);
}
} // namespace

bool AccessibilityProbe::wanted()
{
    return qEnvironmentVariable("VESK_PROBE_ACCESSIBILITY") == QLatin1String("1");
}

QJsonObject AccessibilityProbe::report(QWidget *window)
{
    Recorder &rec = recorder();
    if (!rec.tried && window->isVisible())
        activate(window);
    QJsonObject report;
    report[QStringLiteral("activeBefore")] = rec.activeBefore;
    report[QStringLiteral("active")] = QAccessible::isActive();
    report[QStringLiteral("providerReturned")] = rec.providerReturned;
    report[QStringLiteral("clientTapped")] = rec.clientTapped;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    QJsonArray nodes;
    walk(root, 0, nodes);
    report[QStringLiteral("tree")] = nodes;
    // Where the bridge says the focus is, when a screen reader asks.
    QJsonObject focus;
    if (root) {
        if (QAccessibleInterface *focused = root->focusChild())
            focus = describeNode(focused);
    }
    report[QStringLiteral("focus")] = focus;
    report[QStringLiteral("events")] = rec.events;
    report[QStringLiteral("dropped")] = rec.dropped;
    // What a UI Automation client was told of those events.
    report[QStringLiteral("told")] = UiaClientProbe::told();
    return report;
}
