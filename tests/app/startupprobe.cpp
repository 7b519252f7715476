// Linked with the program's own main(): once the event loop runs, reports what
// start-up produced as one JSON line and ends the program. With
// VESK_PROBE_CLOSE set it instead opens the service window and presses the
// main window's close button, so the program must end by itself. With
// VESK_PROBE_REFRESH set it first refreshes the port list, a library call that
// the trace records. "messages" lists what the message line shows at start,
// one message after the other, each given its time through the window's own
// clearing slot.
#include "veskwidget.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
// Far more than start-up can say, and than the ticks one message stays for.
constexpr int kMaxMessages = 8;
constexpr int kMaxTicks = 20;

VeskWidget *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<VeskWidget *>(widget))
            return window;
    }
    return nullptr;
}

QString textOf(QWidget *window, const char *name)
{
    QObject *child = window->findChild<QObject *>(QLatin1String(name));
    return child ? child->property("text").toString() : QString();
}

QJsonArray messageSequence(VeskWidget *window)
{
    QJsonArray shown;
    auto *label = window->findChild<QLabel *>(QStringLiteral("label_message"));
    for (int i = 0; i < kMaxMessages && !label->text().isEmpty(); ++i) {
        const QString text = label->text();
        shown.append(text);
        for (int tick = 0; tick < kMaxTicks && label->text() == text; ++tick)
            QMetaObject::invokeMethod(window, "slot_msgTimeout");
    }
    return shown;
}

void report()
{
    VeskWidget *window = mainWindow();
    if (!window) {
        std::fputs("{}\n", stdout);
        QCoreApplication::exit(3);
        return;
    }
    if (qEnvironmentVariableIsSet("VESK_PROBE_REFRESH"))
        window->findChild<QPushButton *>(QStringLiteral("pushButton_refreshDevList"))->click();
    auto *debug = window->findChild<QPushButton *>(QStringLiteral("pushButton_debug"));
    QJsonObject state;
    state[QStringLiteral("title")] = window->windowTitle();
    state[QStringLiteral("connect")] = textOf(window, "pushButton_openDevice");
    state[QStringLiteral("help")] = textOf(window, "label_help");
    state[QStringLiteral("version")] = textOf(window, "label_appVersion");
    state[QStringLiteral("debugVisible")] = debug->isVisible();
    state[QStringLiteral("reconnect")] = window->reconnectEnabled();
    state[QStringLiteral("windowVisible")] = window->isVisible();
    state[QStringLiteral("message")] = textOf(window, "label_message");
    state[QStringLiteral("messages")] = messageSequence(window);
    state[QStringLiteral("traceVariable")] = qEnvironmentVariable("VESK_TRACE");
    state[QStringLiteral("fontFamily")] = QApplication::font().family();
    state[QStringLiteral("fontPixelSize")] = QApplication::font().pixelSize();
    state[QStringLiteral("labelFontFamily")]
        = window->findChild<QLabel *>(QStringLiteral("label"))->font().family();
    std::fputs(QJsonDocument(state).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);

    if (qEnvironmentVariableIsSet("VESK_PROBE_CLOSE")) {
        debug->click();
        QWidget *service = window->findChild<QWidget *>(QStringLiteral("DevDebugWidget"));
        std::printf("service %s\n", service && service->isVisible() ? "shown" : "hidden");
        std::fflush(stdout);
        window->findChild<QPushButton *>(QStringLiteral("pushButton_close"))->click();
        return;
    }
    QCoreApplication::exit(0);
}

void scheduleReport() { QTimer::singleShot(0, report); }
} // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleReport)
