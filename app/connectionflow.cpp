// The main window's connection flow: Connect, Disconnect, reading the device,
// the position monitor, a port's removal and arrival, and connecting again
// when the removed port returns (ReconnectWait, when config.ini asks for it).
#include "ui_veskwidget.h"
#include "veskwidget.h"

#include "announcer.h"
#include "devDebug/devdebugwidget.h"
#include "devicetext.h"
#include "elidedtext.h"
#include "failurereason.h"
#include "portcombobox.h"
#include "reconnectwait.h"

#include <QComboBox>
#include <QLabel>
#include <QTimer>

namespace {
constexpr int kDeviceTextSize = 64;

QString positionText(int position) { return QStringLiteral("当前位置：%1").arg(position); }

// Firmware and serial texts may be longer than their labels (elidedtext.h).
void setDeviceLabel(QLabel *label, const QString &text) { setElidedText(label, text); }
} // namespace

void VeskWidget::setUpReconnect()
{
    m_reconnect = new ReconnectWait(this);
    connect(m_reconnect, &ReconnectWait::reconnected, this, &VeskWidget::deviceReturned);
    connect(m_reconnect, &ReconnectWait::otherDevice, this, &VeskWidget::otherDeviceReturned);
    // Only the operator's own pick: a refill of the list moves the box by itself.
    QComboBox *combo = m_ui->comboBox_deviceList;
    connect(combo, QOverload<int>::of(&QComboBox::activated), this,
        [this, combo] { m_chosenPort = combo->currentData().toByteArray(); });
    // Also when a refill waited for the open list to close.
    connect(m_ui->comboBox_deviceList, &PortComboBox::filled, this, &VeskWidget::restoreChosenPort);
    connect(m_debugWidget, &DevDebugWidget::serialStored, this, [this](const QByteArray &serial) {
        setDeviceLabel(m_ui->label_serialNumber, deviceText(serial.constData(), serial.size()));
        m_reconnect->setSerial(serial);
    });
}

void VeskWidget::setReconnectEnabled(bool enabled) { m_reconnectEnabled = enabled; }

void VeskWidget::restoreChosenPort()
{
    // The port the operator chose comes back with its port, so that the next
    // Connect (and the service window) does not reach another device.
    QComboBox *combo = m_ui->comboBox_deviceList;
    const int index = m_chosenPort.isNull() ? -1 : combo->findData(m_chosenPort);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

void VeskWidget::setConnectEnabled(bool enabled)
{
    // While connected the box names the connected port: it changes with Connect.
    m_ui->pushButton_openDevice->setEnabled(enabled);
    m_ui->comboBox_deviceList->setEnabled(enabled);
}

void VeskWidget::slot_MonitorTimeout()
{
    if (m_devHandle <= 0)
        return;
    const int position = getHolePos(m_devHandle);
    // The line died under a poll, before the port's removal notice came in: react
    // as to that notice (reported once, the notice then only refreshes the list)
    // rather than leaving "device gone" on screen as a position.
    if (position == VESK_E_GONE) {
        slot_serialPortRemoved(m_portName);
        return;
    }
    m_position = position;
    m_ui->label_pos->setText(positionText(position));
    checkTraceState();
}

void VeskWidget::slot_serialPortInserted()
{
    on_pushButton_refreshDevList_clicked();
    // A reconnection's result keeps the line for its time: another port's
    // arrival (or this one's, told twice) would hide it.
    if (!m_msgTimer->isActive() || m_ui->label_message->text() != m_reconnectResult)
        putOnLine(tr("检测到串口设备插入"));
    // As read, not as shown: while the box is open its items wait until it closes.
    m_reconnect->portsListed(m_ui->comboBox_deviceList->listedPorts());
}

void VeskWidget::slot_serialPortRemoved(QString name)
{
    if (name == m_portName) {
        on_pushButton_closeDevice_clicked();
        putOnLine(tr("串口设备被移除"));
        if (m_reconnectEnabled) {
            m_reconnect->start();
            // Both ways out: Connect to any port, or Disconnect to stop waiting.
            m_ui->pushButton_closeDevice->setEnabled(true);
            setStateLamp(kLampYellow);
        }
    } else {
        m_reconnect->portRemoved(name);
    }
    on_pushButton_refreshDevList_clicked();
}

void VeskWidget::deviceReturned(int handle)
{
    m_devHandle = handle;
    m_reconnectResult = tr("设备已重新连接");
    deviceOpened(m_reconnect->name(), m_reconnect->port(), m_reconnectResult);
}

void VeskWidget::otherDeviceReturned(const QByteArray &serial)
{
    m_reconnectResult = fittedMessage(
        m_ui->label_message, tr("另一台设备：%1"), deviceText(serial.constData(), serial.size()));
    slot_showMsg(m_reconnectResult);
    if (m_ui->pushButton_closeDevice->hasFocus())
        m_ui->pushButton_openDevice->setFocus(Qt::OtherFocusReason);
    m_ui->pushButton_closeDevice->setEnabled(false);
    setStateLamp(kLampGray);
}

void VeskWidget::on_pushButton_openDevice_clicked()
{
    const QString name = m_ui->comboBox_deviceList->currentText();
    if (name.isEmpty())
        return;
    const QByteArray portBytes = m_ui->comboBox_deviceList->currentData().toByteArray();
    m_reconnect->stop();

    if (m_devHandle > 0)
        releaseDevice();

    m_devHandle = openSerial(portBytes.constData());
    if (m_devHandle < 0) {
        slot_showMsg(tr("连接设备失败"));
        FailureReason::show(m_ui->label_message, m_devHandle, portBytes);
        setStateLamp(kLampGray);
        return;
    }
    deviceOpened(name, portBytes, tr("连接设备成功"));
}

void VeskWidget::deviceOpened(const QString &name, const QByteArray &port, const QString &message)
{
    m_portName = name;
    m_chosenPort = port;
    restoreChosenPort();
    slot_showMsg(message);
    // The focus goes on to the way out before Connect is disabled under it,
    // which would send it along the chain, to the title bar's buttons.
    m_ui->pushButton_closeDevice->setEnabled(true);
    m_ui->pushButton_closeDevice->setFocus(Qt::OtherFocusReason);
    setConnectEnabled(false);
    m_debugWidget->setHandle(m_devHandle);
    setStateLamp(kLampGreen);

    const int position = getHolePos(m_devHandle);
    if (position < 0) {
        readFailed(position);
        return;
    }
    m_position = position;
    m_ui->label_pos->setText(positionText(position));

    char version[kDeviceTextSize] = {};
    const int versionResult = getDeviceSoftVersion(m_devHandle, version, kDeviceTextSize);
    if (versionResult < 0) {
        readFailed(versionResult);
        return;
    }
    const QString versionText = deviceText(version, kDeviceTextSize);
    setDeviceLabel(m_ui->label_devVersion, versionText);

    char serial[kDeviceTextSize] = {};
    const int serialResult = getSerialNumber(m_devHandle, serial, kDeviceTextSize);
    if (serialResult < 0) {
        readFailed(serialResult);
        return;
    }
    const QString serialText = deviceText(serial, kDeviceTextSize);
    setDeviceLabel(m_ui->label_serialNumber, serialText);
    // The whole texts: the labels show them cut to their width.
    m_announcer->deviceRead(position, versionText, serialText);
    m_reconnect->remember(name, port, QByteArray(serial, int(qstrnlen(serial, kDeviceTextSize))));
}

void VeskWidget::readFailed(int code)
{
    slot_showMsg(tr("读取设备参数失败"));
    FailureReason::show(m_ui->label_message, code);
    releaseDevice();
    setStateLamp(kLampRed);
}

void VeskWidget::releaseDevice()
{
    closeSerial(m_devHandle);
    m_portName.clear();
    m_devHandle = 0;
    // The service window must never pass on a handle this window has closed.
    m_debugWidget->setHandle(0);
}

void VeskWidget::on_pushButton_closeDevice_clicked()
{
    m_reconnect->stop();
    setConnectEnabled(true);
    m_ui->pushButton_openDevice->setFocus(Qt::OtherFocusReason);
    m_ui->pushButton_closeDevice->setEnabled(false);
    releaseDevice();
    slot_showMsg(tr("设备断开连接"));
    setStateLamp(kLampGray);
}
