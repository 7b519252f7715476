#include "portcombobox.h"

#include "devicetext.h"
#include "portlist.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextDocument>
#include <QTimer>

#include <map>

namespace {

// A value of a description line with its escapes undone, but for \xHH: a
// byte that is no text, or a control character, is shown as written.
QString unescaped(const std::string &value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (next == '\\' || next == 't' || next == 'n' || next == 'r') {
                out += next == '\\' ? '\\' : ' ';
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return QString::fromUtf8(out.data(), int(out.size()));
}

// Tooltips are read as markup when they look like it: a name or description
// with a '<' in it is then escaped, and kept on its lines.
QString plainTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped()
        + QStringLiteral("</p>");
}

} // namespace

PortComboBox::PortComboBox(QWidget *parent)
    : QComboBox(parent)
    , m_popupOpen(false)
    , m_refillPending(false)
{
    view()->setTextElideMode(Qt::ElideMiddle);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &PortComboBox::showChosenPort);
}

QString PortComboBox::readableDescription(const std::string &line)
{
    std::map<std::string, QString> fields;
    size_t start = 0;
    while (start < line.size()) {
        const size_t end = std::min(line.find('\t', start), line.size());
        const std::string field = line.substr(start, end - start);
        const size_t eq = field.find('=');
        if (eq != std::string::npos && eq + 1 < field.size())
            fields[field.substr(0, eq)] = unescaped(field.substr(eq + 1));
        start = end + 1;
    }
    QStringList parts;
    const auto add = [&parts](const QString &part) {
        if (!part.isEmpty())
            parts << part;
    };
    add(fields["desc"]);
    add(fields["manufacturer"]);
    if (!fields["vid"].isEmpty() && !fields["pid"].isEmpty())
        add(fields["vid"] + QLatin1Char(':') + fields["pid"]);
    if (!fields["serial"].isEmpty())
        add(QStringLiteral("S/N ") + fields["serial"]);
    add(fields["location"]);
    add(fields["driver"]);
    return parts.join(QStringLiteral(", "));
}

void PortComboBox::refill()
{
    // A list that cannot be read, or is too long to take, leaves the shown one.
    std::string list;
    if (vesk::readPortList(&list) < 0)
        return;
    // Each entry keeps the name's own bytes: a name that is not valid text in
    // the local encoding would not survive decoding and encoding again.
    m_listed.clear();
    for (const QByteArray &name : QByteArray::fromStdString(list).split(',')) {
        if (!m_listed.contains(name))
            m_listed.append(name);
    }
    if (m_popupOpen) {
        m_refillPending = true;
        return;
    }
    fill();
}

void PortComboBox::fill()
{
    m_refillPending = false;
    const QList<QByteArray> &names = m_listed;
    // The operator's choice stays while its port is listed: a port arriving or
    // going must not quietly turn Connect towards another device.
    const QVariant pickedName = currentData();
    const int picked = pickedName.isValid() ? names.indexOf(pickedName.toByteArray()) : -1;
    clear();
    for (const QByteArray &name : qAsConst(names)) {
        std::string line;
        // A port gone since it was listed, or without a record, says nothing more.
        const QString described = vesk::readPortDescription(name.constData(), &line) > 0
            ? readableDescription(line)
            : QString();
        const QString text = deviceText(name.constData(), name.size());
        addItem(text, name);
        const int index = count() - 1;
        // The open list cuts long names too: the whole one comes first.
        setItemData(index,
            plainTip(described.isEmpty() ? text : text + QLatin1Char('\n') + described),
            Qt::ToolTipRole);
        setItemData(index, described, Qt::AccessibleDescriptionRole);
    }
    setCurrentIndex(qMax(picked, 0));
    // The index may not have changed, but the chosen port's description may.
    showChosenPort();
    emit filled();
}

void PortComboBox::showChosenPort()
{
    const int index = currentIndex();
    const QString described
        = index >= 0 ? itemData(index, Qt::AccessibleDescriptionRole).toString() : QString();
    const QString name = currentText();
    // The item's tooltip; the whole name alone is worth one only where it is cut.
    const bool tipped = !described.isEmpty() || shownText() != name;
    setToolTip(tipped ? itemData(index, Qt::ToolTipRole).toString() : QString());
    // After the tooltip: without a description of its own, a widget is given
    // its tooltip as one, markup and all.
    setAccessibleDescription(described.isEmpty() && tipped ? name : described);
    update();
}

int PortComboBox::textRoom() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QRect field
        = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (!option.currentIcon.isNull())
        field.adjust(option.iconSize.width() + 4, 0, 0, 0);
    return field.width();
}

QString PortComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, textRoom());
}

void PortComboBox::paintEvent(QPaintEvent *)
{
    // As QComboBox paints itself, with the chosen name cut to its room.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (!isEditable())
        option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void PortComboBox::showPopup()
{
    m_popupOpen = true;
    QComboBox::showPopup();
}

void PortComboBox::hidePopup()
{
    QComboBox::hidePopup();
    m_popupOpen = false;
    // Return closes the list first and picks the highlighted item after:
    // filled in between, the pick would fall on the new list's row.
    if (m_refillPending) {
        QTimer::singleShot(0, this, [this] {
            if (m_refillPending && !m_popupOpen)
                fill();
        });
    }
}
