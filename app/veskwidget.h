#ifndef VESKWIDGET_H
#define VESKWIDGET_H

#include <QPoint>
#include <QString>
#include <QWidget>

#include "commandline.h"
#include "lampstate.h"
#include "messagequeue.h"
#include "veskLibrary.h"

namespace Ui {
class VeskWidget;
}

class Announcer;
class DevDebugWidget;
class QTimer;
class ReconnectWait;
class SerialPortChangeFilter;

class VeskWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VeskWidget(QWidget *parent = nullptr);
    ~VeskWidget() override;

    void setStateLamp(LampState state);
    void setDebugEnabled(bool enabled);
    // Whether a removed port's device is connected again when the port
    // returns (config.ini: [connection] reconnect=true). Off by default.
    void setReconnectEnabled(bool enabled);
    bool reconnectEnabled() const { return m_reconnectEnabled; }
    // Says what was wrong with the command line: an argument the program does
    // not know (named in the message), --trace without a file, or
    // --support-trace with no home folder to trace in. Started from a shortcut
    // or a menu, the program has no console to say it on.
    void showCommandLineProblem(CommandLine::Problem problem, const QString &argument);

public slots:
    void slot_msgTimeout();
    void slot_MonitorTimeout();
    void slot_showMsg(QString msg);
    void slot_serialPortInserted();
    void slot_serialPortRemoved(QString name);
    void slot_linkActivated(QString link);

private slots:
    void on_pushButton_close_clicked();
    void on_pushButton_min_clicked();
    void on_pushButton_refreshDevList_clicked();
    void on_pushButton_openDevice_clicked();
    void on_pushButton_closeDevice_clicked();
    void on_pushButton_debug_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // code: the failed call's result, whose reason the message carries.
    void readFailed(int code);
    // Closes the device's handle (whatever it holds) and forgets the device.
    void releaseDevice();
    // Says once when the trace stops or starts losing lines while the program
    // runs (a rotation refused, a disk filled meanwhile).
    void checkTraceState();
    // Shows a notice that must not be missed, now or once the line is free.
    void showNotice(const QString &text);
    // Puts text on the message line, without its reason of before, and has it
    // spoken; the message timer is the caller's.
    void putOnLine(const QString &text);
    // The rest of Connect once the port is open, with the message it shows.
    void deviceOpened(const QString &name, const QByteArray &port, const QString &message);
    // Connect and the port box are enabled together.
    void setConnectEnabled(bool enabled);
    void setUpReconnect();
    // Selects the port the operator chose, if it is listed.
    void restoreChosenPort();
    void deviceReturned(int handle);
    void otherDeviceReturned(const QByteArray &serial);

    Ui::VeskWidget *m_ui;
    QPoint m_dragOffset;
    bool m_dragging;
    DevDebugWidget *m_debugWidget;
    DeviceHandle m_devHandle;
    QTimer *m_msgTimer;
    int m_msgTicks;
    QTimer *m_monitorTimer;
    SerialPortChangeFilter *m_portFilter;
    QString m_portName;
    int m_traceState;
    MessageQueue m_notices;
    Announcer *m_announcer;
    // The position last read, for the user who asks for it.
    int m_position;
    ReconnectWait *m_reconnect;
    bool m_reconnectEnabled;
    // The port the operator picked last, or the one connected since.
    QByteArray m_chosenPort;
    // What a reconnection last showed, kept on the line for its time.
    QString m_reconnectResult;
};

#endif // VESKWIDGET_H
