// Linked with the program's own main() and the real device library into a
// test-only build that is never installed: every 100 ms it writes what the
// windows show, as JSON, to the file named by VESK_STATE_FILE. The scripts
// drive the program with real mouse input under Wine and read the outcome here.
#include "accessibilityprobe.h"
#include "veskwidget.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {
constexpr int kDumpIntervalMs = 100;

QJsonArray rectOf(const QWidget *widget)
{
    const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
    return {topLeft.x(), topLeft.y(), widget->width(), widget->height()};
}

QString plainText(const QString &text, Qt::TextFormat format)
{
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text)))
        return QTextDocumentFragment::fromHtml(text).toPlainText();
    return text;
}

// A text wider or taller than the room its widget gives it is cut off on screen.
bool clipped(const QWidget *widget, const QString &text, int extraWidth)
{
    if (text.isEmpty() || !widget->isVisible())
        return false;
    const QFontMetrics metrics(widget->font());
    const QRect room = widget->contentsRect();
    return metrics.horizontalAdvance(text) + extraWidth > room.width()
        || metrics.height() > room.height();
}

QJsonObject describe(QWidget *window)
{
    QJsonObject state;
    state[QStringLiteral("title")] = window->windowTitle();
    state[QStringLiteral("visible")] = window->isVisible();
    state[QStringLiteral("rect")] = rectOf(window);
    const QWindow *native = window->windowHandle();
    state[QStringLiteral("dpr")] = native ? native->devicePixelRatio() : 1.0;
    QJsonObject widgets;
    QJsonArray clippedNames;
    for (QWidget *child : window->findChildren<QWidget *>()) {
        // Only this window's own widgets, not those of a window it owns.
        if (child->objectName().isEmpty() || child->window() != window)
            continue;
        QJsonObject entry;
        entry[QStringLiteral("visible")] = child->isVisible();
        entry[QStringLiteral("enabled")] = child->isEnabled();
        entry[QStringLiteral("rect")] = rectOf(child);
        entry[QStringLiteral("styleSheet")] = child->styleSheet();
        entry[QStringLiteral("toolTip")] = child->toolTip();
        entry[QStringLiteral("accessibleDescription")] = child->accessibleDescription();
        if (auto *label = qobject_cast<QLabel *>(child)) {
            entry[QStringLiteral("text")] = label->text();
            if (clipped(label, plainText(label->text(), label->textFormat()), 0))
                clippedNames.append(child->objectName());
        } else if (auto *button = qobject_cast<QPushButton *>(child)) {
            entry[QStringLiteral("text")] = button->text();
            // The style's frame and padding take some room beside the text.
            const int frame = 2 * 2;
            if (clipped(button, button->text(),
                    frame + button->iconSize().width() * (button->icon().isNull() ? 0 : 1)))
                clippedNames.append(child->objectName());
        } else if (auto *combo = qobject_cast<QComboBox *>(child)) {
            QJsonArray items;
            for (int i = 0; i < combo->count(); ++i)
                items.append(combo->itemText(i));
            entry[QStringLiteral("items")] = items;
            entry[QStringLiteral("text")] = combo->currentText();
        } else if (child->property("text").isValid()) {
            entry[QStringLiteral("text")] = child->property("text").toString();
        }
        widgets[child->objectName()] = entry;
    }
    state[QStringLiteral("widgets")] = widgets;
    state[QStringLiteral("clipped")] = clippedNames;
    return state;
}

void dump()
{
    QJsonObject state;
    state[QStringLiteral("version")] = QCoreApplication::applicationVersion();
    state[QStringLiteral("font")] = QApplication::font().family();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (qobject_cast<VeskWidget *>(window)) {
            state[QStringLiteral("main")] = describe(window);
            if (AccessibilityProbe::wanted())
                state[QStringLiteral("accessibility")] = AccessibilityProbe::report(window);
        } else if (window->objectName() == QLatin1String("DevDebugWidget"))
            state[QStringLiteral("service")] = describe(window);
    }
    QSaveFile file(qEnvironmentVariable("VESK_STATE_FILE"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
        file.commit();
    }
}

void startDumping()
{
    if (!qEnvironmentVariableIsSet("VESK_STATE_FILE"))
        return;
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, dump);
    timer->start(kDumpIntervalMs);
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDumping)
