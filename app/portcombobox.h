#ifndef PORTCOMBOBOX_H
#define PORTCOMBOBOX_H

#include <QByteArray>
#include <QComboBox>
#include <QList>
#include <QString>

#include <string>

// The port list: one item per port the library lists, its text the port's
// name and its data the name's own bytes. Each item's accessible description
// is what the system says about the port's hardware (its description, read
// when the list is filled, never while polling), and its tooltip the whole
// name and that description. The closed box shows the chosen name cut in the
// middle when it does not fit, as the open list does, with its item's tooltip.
class PortComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit PortComboBox(QWidget *parent = nullptr);

    // Reads the list and the ports' descriptions again. The operator's choice
    // stays while its port is listed. While the list is open, it is filled
    // once it closes: filled under the operator's eyes, it would lose the
    // keyboard's highlight, and Return would pick nothing.
    void refill();

    // The ports the list was last read with (the items show them once an
    // open list closes).
    const QList<QByteArray> &listedPorts() const { return m_listed; }

    // The chosen name as the closed box shows it, in the room it has.
    QString shownText() const;

    // A description line (key=value fields joined by tabs) as one readable
    // text: the description, then what else is known, joined by ", ".
    static QString readableDescription(const std::string &line);

    void showPopup() override;
    void hidePopup() override;

signals:
    // The items were made again (at once, or once the open list closed).
    void filled();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fill();
    void showChosenPort();
    int textRoom() const;

    QList<QByteArray> m_listed;
    bool m_popupOpen;
    bool m_refillPending;
};

#endif // PORTCOMBOBOX_H
