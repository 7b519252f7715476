#include "devdebugwidget.h"
#include "ui_devdebugwidget.h"

#include "../announcer.h"
#include "../devicetext.h"
#include "../failurereason.h"
#include "veskLibrary.h"

#include <QDebug>
#include <QLabel>

namespace {
constexpr int kSerialBufferSize = 32;
} // namespace

DevDebugWidget::DevDebugWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::DevDebugWidget)
    , m_handle(0)
    , m_announcer(nullptr)
{
    m_ui->setupUi(this);
    // Nothing shown here is markup.
    for (QLabel *label : findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    // The message's tooltip holds the library's reason for a failure. Under
    // Wine the platform draws tooltips light grey on pale yellow: dark on
    // light here, as on the main window.
    m_ui->label_msg->setStyleSheet(QStringLiteral(
        "QToolTip{color:#000000;background-color:#FFFFE1;border:1px solid #767676;}"));
    // A window of its own, though owned by the main window.
    setWindowFlags(windowFlags() | Qt::Window);
    // The line is the window's status line; the form's "TextLabel" says nothing yet.
    m_announcer = new Announcer(m_ui->label_msg, m_ui->label_msg, this);
    // Typing comes first, then Read, then Write.
    m_ui->lineEdit_serialNumber->setFocus();
}

DevDebugWidget::~DevDebugWidget() { delete m_ui; }

void DevDebugWidget::setHandle(int handle) { m_handle = handle; }

void DevDebugWidget::on_pushButton_readSerial_clicked()
{
    char buffer[kSerialBufferSize] = {};
    const int result = getSerialNumber(m_handle, buffer, kSerialBufferSize);
    if (result != 0) {
        m_ui->label_msg->setText(QStringLiteral("读取失败:%1").arg(result));
        FailureReason::show(m_ui->label_msg, result);
        m_announcer->messageShown();
        return;
    }
    m_readBytes = QByteArray(buffer, int(qstrnlen(buffer, kSerialBufferSize)));
    m_readText = deviceText(buffer, kSerialBufferSize);
    m_ui->lineEdit_serialNumber->setText(m_readText);
    m_ui->label_msg->setText(QStringLiteral("读取成功"));
    FailureReason::clear(m_ui->label_msg);
    m_announcer->messageShown();
    m_announcer->serialRead(m_readText);
}

void DevDebugWidget::on_pushButton_writeSerial_clicked()
{
    const QString text = m_ui->lineEdit_serialNumber->text();
    QByteArray bytes;
    int result = VESK_E_BAD_ARGUMENT;
    // Unedited since it was read: the bytes read, which the local encoding may
    // not be able to show. Otherwise a text the local encoding cannot carry
    // would reach the device as other bytes; refuse it instead.
    if (text == m_readText) {
        bytes = m_readBytes;
        result = writeDevSerial(m_handle, bytes.constData(), bytes.size());
    } else if (toDeviceText(text, &bytes)) {
        result = writeDevSerial(m_handle, bytes.constData(), bytes.size());
    }
    qDebug() << result;
    if (result == VESK_E_UNCONFIRMED) {
        // The value went out and may well be stored: not a failure to report as one.
        m_ui->label_msg->setText(tr("已发送，设备未确认，请读取核对"));
        FailureReason::clear(m_ui->label_msg);
        m_announcer->messageShown();
        return;
    }
    m_ui->label_msg->setText(result != 0 ? QStringLiteral("设置失败") : QStringLiteral("设置成功"));
    if (result != 0)
        FailureReason::show(m_ui->label_msg, result);
    else
        FailureReason::clear(m_ui->label_msg);
    m_announcer->messageShown();
    if (result == 0)
        emit serialStored(bytes);
}
