#ifndef DEVDEBUGWIDGET_H
#define DEVDEBUGWIDGET_H

#include <QByteArray>
#include <QString>
#include <QWidget>

namespace Ui {
class DevDebugWidget;
}

class Announcer;

// Service window: reads and writes the serial number stored in the device.
class DevDebugWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DevDebugWidget(QWidget *parent = nullptr);
    ~DevDebugWidget() override;

    void setHandle(int handle);

signals:
    // The device confirmed it now holds serial (its bytes as sent).
    void serialStored(const QByteArray &serial);

private slots:
    void on_pushButton_readSerial_clicked();
    void on_pushButton_writeSerial_clicked();

private:
    Ui::DevDebugWidget *m_ui;
    int m_handle;
    // The serial number as last read, and as it was shown.
    QByteArray m_readBytes;
    QString m_readText;
    Announcer *m_announcer;
};

#endif // DEVDEBUGWIDGET_H
