// Linked with the program's own main(): once the event loop runs, reports what
// start-up produced as one JSON line and ends the program. With
// VESK_PROBE_CLOSE set it instead opens the service window and presses the
// main window's close button, so the program must end by itself. With
// VESK_PROBE_REFRESH set it first refreshes the port list, a library call that
// the trace records.
#include "veskwidget.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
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
    state[QStringLiteral("windowVisible")] = window->isVisible();
    state[QStringLiteral("message")] = textOf(window, "label_message");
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
