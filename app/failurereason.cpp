#include "failurereason.h"

#include "portnode.h"
#include "veskLibrary.h"

#include <QTextDocument>
#include <QWidget>

QString FailureReason::text(int code)
{
    switch (code) {
    case VESK_E_BAD_ARGUMENT:
        return tr("参数无效");
    case VESK_E_NO_SUCH_PORT:
        return tr("没有这个串口");
    case VESK_E_PERMISSION:
        return tr("没有打开该串口的权限");
    case VESK_E_BUSY:
        return tr("串口被占用（已被其他程序或窗口打开）");
    case VESK_E_NOT_DEVICE:
        return tr("该串口上没有 VESK 设备应答");
    case VESK_E_TIMEOUT:
        return tr("设备没有及时应答");
    case VESK_E_PROTOCOL:
        return tr("设备的应答损坏或不符合预期");
    case VESK_E_REFUSED:
        return tr("设备拒绝了该请求");
    case VESK_E_GONE:
        return tr("设备已断开（被拔出或串口故障）");
    case VESK_E_BAD_HANDLE:
        return tr("设备句柄无效或已关闭");
    case VESK_E_BUFFER_TOO_SMALL:
        return tr("缓冲区太小，放不下设备的值");
    case VESK_E_TOO_LONG:
        return tr("序列号太长（最多 %1 字节）").arg(VESK_SERIAL_MAX);
    case VESK_E_SYSTEM:
        return tr("操作系统错误");
    case VESK_E_UNCONFIRMED:
        return tr("已发送，但设备未确认：请读回序列号核对");
    case VESK_E_FRAME_IN_VALUE:
        return tr("该值含有完整的协议帧，设备会把它当作请求：未发送，请换一个值");
    default:
        // A newer library may have more codes: its number still lets the
        // supplier find out which.
        return tr("未知错误（代码 %1）").arg(code);
    }
}

QString FailureReason::text(int code, const QByteArray &port)
{
    vesk::PortNode node;
    if (code != VESK_E_PERMISSION || !vesk::findPortNode(port.constData(), node))
        return text(code);
    QString reason = tr("没有打开该串口的权限：%1 的属主为 %2，组为 %3，权限为 %4")
                         .arg(QString::fromLocal8Bit(node.path.c_str()),
                             QString::fromLocal8Bit(node.owner.c_str()),
                             QString::fromLocal8Bit(node.group.c_str()),
                             QStringLiteral("%1").arg(node.mode, 4, 8, QLatin1Char('0')));
    if (node.group == "dialout")
        reason += tr("；请把用户加入 dialout 组，然后重新登录");
    return reason;
}

void FailureReason::show(QWidget *label, int code, const QByteArray &port)
{
    const QString reason = text(code, port);
    // Plain text keeps to one line; markup would wrap Chinese after a few
    // characters. A text that looks like markup would be rendered as such,
    // so such a catalogue text is escaped, still unwrapped.
    QString tip = reason;
    if (Qt::mightBeRichText(reason))
        tip = QStringLiteral("<p style='white-space:pre'>%1</p>").arg(reason.toHtmlEscaped());
    label->setToolTip(tip);
    label->setAccessibleDescription(reason);
}

void FailureReason::clear(QWidget *label)
{
    label->setToolTip(QString());
    label->setAccessibleDescription(QString());
}
