#include "veskwidget.h"
#include "ui_veskwidget.h"

#include "announcer.h"
#include "devDebug/devdebugwidget.h"
#include "devicetext.h"
#include "elidedtext.h"
#include "failurereason.h"
#include "fittext.h"
#include "helplink.h"
#include "panelshadoweffect.h"
#include "serialportchangefilter.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

namespace {
constexpr int kMsgTickMs = 1000;
// A message goes on the seventh tick after it was shown.
constexpr int kMsgLastTick = 5;
// What veskTraceState() says while the trace is written, and while it is losing lines.
constexpr int kTraceWritten = 1;
constexpr int kTraceLosingLines = 2;
constexpr int kMonitorMs = 100;
constexpr qreal kShadowBlurRadius = 5.0;

} // namespace

VeskWidget::VeskWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::VeskWidget)
    , m_dragOffset(0, 0)
    , m_dragging(false)
    , m_debugWidget(nullptr)
    , m_devHandle(0)
    , m_msgTimer(nullptr)
    , m_msgTicks(0)
    , m_monitorTimer(nullptr)
    , m_portFilter(nullptr)
    // As if written: the first look then says what was wrong from the start.
    , m_traceState(kTraceWritten)
    , m_announcer(nullptr)
    , m_position(0)
    , m_reconnect(nullptr)
    , m_reconnectEnabled(false)
{
    m_ui->setupUi(this);
    // Device texts, port names and catalogue texts are shown as they are: read
    // as markup, a device's text could make a label load any file it names.
    for (QLabel *label : findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    m_ui->label_help->setTextFormat(Qt::RichText);
    // The form's own lamp image is the gray one.
    m_ui->label_state->setAccessibleDescription(Announcer::lampText(kLampGray));
    m_announcer = new Announcer(m_ui->widget_message, m_ui->label_message, this);
    m_announcer->followChoices(m_ui->comboBox_deviceList);

    setWindowTitle(tr("VESK0"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Picking the port comes first: the keyboard starts there, not on the title
    // bar's buttons, which are created first. After the window flags: set
    // before them, it did not last.
    m_ui->comboBox_deviceList->setFocus();
    // The position changes ten times a second: a change must not re-render
    // the whole panel to shadow it again.
    auto *shadow = new PanelShadowEffect(m_ui->widget_content);
    shadow->setBlurRadius(kShadowBlurRadius);
    shadow->setOffset(0.0, 0.0);
    shadow->setColor(Qt::gray);
    m_ui->widget_content->setGraphicsEffect(shadow);

    m_portFilter = new SerialPortChangeFilter(this);
    qApp->installNativeEventFilter(m_portFilter);
    connect(
        m_portFilter, SIGNAL(signal_serialPortInserted()), this, SLOT(slot_serialPortInserted()));
    connect(m_portFilter, SIGNAL(signal_serialPortRemoved(QString)), this,
        SLOT(slot_serialPortRemoved(QString)));

    m_msgTimer = new QTimer(this);
    m_msgTimer->setInterval(kMsgTickMs);
    connect(m_msgTimer, SIGNAL(timeout()), this, SLOT(slot_msgTimeout()));

    m_monitorTimer = new QTimer(this);
    m_monitorTimer->setInterval(kMonitorMs);
    connect(m_monitorTimer, SIGNAL(timeout()), this, SLOT(slot_MonitorTimeout()));
    m_monitorTimer->start();

    m_debugWidget = new DevDebugWidget(this);
    setUpReconnect();

    m_ui->pushButton_closeDevice->setEnabled(false);
    fitButtonText(m_ui->pushButton_openDevice);
    fitButtonText(m_ui->pushButton_closeDevice);

    m_ui->label_help->setText(QStringLiteral("<a style='color: red; text-decoration: none' href = "
                                             "/help/VESK软件使用说明书.pdf ?type=lately>")
        + m_ui->label_help->text().toHtmlEscaped());
    connect(
        m_ui->label_help, SIGNAL(linkActivated(QString)), this, SLOT(slot_linkActivated(QString)));
    HelpLink::attach(m_ui->label_help);
    // The position is polled silently: a screen-reader user asks for it.
    auto *sayPosition = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_P), this);
    connect(sayPosition, &QShortcut::activated, this,
        [this] { m_announcer->position(m_devHandle > 0, m_position); });
    m_ui->label_appVersion->setText(QCoreApplication::applicationVersion());

    // The library says why on the standard error output, which a program
    // started from the desktop (on Windows always) shows to nobody. The port
    // watcher has made the first library calls: a trace that cannot take a
    // line is already losing them.
    checkTraceState();
}

void VeskWidget::showNotice(const QString &text)
{
    if (m_notices.post(text, m_msgTimer->isActive()))
        slot_showMsg(text);
}

void VeskWidget::checkTraceState()
{
    // Only a trace that is written can start losing lines.
    if (m_traceState <= 0)
        return;
    const int state = veskTraceState();
    if (state < 0)
        showNotice(tr("跟踪文件无法写入"));
    else if (state == kTraceLosingLines && m_traceState != kTraceLosingLines)
        showNotice(tr("跟踪记录有丢失"));
    m_traceState = state;
}

VeskWidget::~VeskWidget()
{
    // The filter asks this window for its native handle on every message, so it
    // must not outlive it; deleting it also takes it off the application.
    delete m_portFilter;
    delete m_ui;
}

void VeskWidget::setStateLamp(LampState state)
{
    const QString styleSheet = lampStyleSheet(state);
    if (styleSheet.isEmpty())
        return;
    m_ui->label_state->setStyleSheet(styleSheet);
    const QString description = Announcer::lampText(state);
    m_ui->label_state->setAccessibleDescription(description);
    m_announcer->lampChanged(description);
}

void VeskWidget::setDebugEnabled(bool enabled) { m_ui->pushButton_debug->setVisible(enabled); }

void VeskWidget::showCommandLineProblem(CommandLine::Problem problem, const QString &argument)
{
    if (problem == CommandLine::Problem::MissingTraceFile)
        showNotice(tr("--trace 缺少文件名"));
    else if (problem == CommandLine::Problem::NoSupportTraceFolder)
        showNotice(tr("无用户主目录，跟踪已关闭"));
    else if (problem == CommandLine::Problem::UnknownArgument)
        showNotice(fittedMessage(m_ui->label_message, tr("无法识别的参数：%1"), argument));
}

void VeskWidget::slot_msgTimeout()
{
    if (m_msgTicks > kMsgLastTick) {
        m_ui->label_message->clear();
        FailureReason::clear(m_ui->label_message);
        m_msgTimer->stop();
        m_msgTicks = 0;
        // A notice that waited for the line has it now, for its full time.
        const QString notice = m_notices.next();
        if (!notice.isEmpty())
            slot_showMsg(notice);
    } else {
        ++m_msgTicks;
    }
}

void VeskWidget::putOnLine(const QString &text)
{
    // A reason belongs to the message it came with, never to the next one.
    FailureReason::clear(m_ui->label_message);
    m_ui->label_message->setText(text);
    m_announcer->messageShown();
}

void VeskWidget::slot_showMsg(QString msg)
{
    putOnLine(msg);
    if (m_msgTimer) {
        m_msgTimer->start();
        m_msgTicks = 0;
    }
}

void VeskWidget::slot_linkActivated(QString link)
{
    const QString path = QCoreApplication::applicationDirPath() + link;
    // Without the manual the desktop would only come up with an error of its own.
    if (!QFileInfo::exists(path))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void VeskWidget::on_pushButton_close_clicked() { close(); }

void VeskWidget::on_pushButton_min_clicked() { showMinimized(); }

void VeskWidget::on_pushButton_refreshDevList_clicked() { m_ui->comboBox_deviceList->refill(); }

void VeskWidget::on_pushButton_debug_clicked() { m_debugWidget->show(); }

void VeskWidget::mousePressEvent(QMouseEvent *event)
{
    QRect titleBar = m_ui->widget_title->geometry();
    titleBar.moveTopLeft(m_ui->widget_content->pos());
    if (titleBar.contains(event->pos()) && !isFullScreen()) {
        m_dragging = true;
        m_dragOffset = event->globalPos() - pos();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void VeskWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // From the pointer's screen position alone: X11 applies a move later, so an
    // event's window position may be measured from where the window was.
    move(event->globalPos() - m_dragOffset);
    event->accept();
}

void VeskWidget::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
