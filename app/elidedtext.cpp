#include "elidedtext.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

namespace {
const QString kEllipsis = QStringLiteral("…");
const QString kFilterName = QStringLiteral("vesk_elidedText");

// Keeps a label's whole text and cuts it again to the label's current width.
class ElideFilter : public QObject
{
public:
    explicit ElideFilter(QLabel *label)
        : QObject(label)
        , m_label(label)
    {
        setObjectName(kFilterName);
        label->installEventFilter(this);
    }

    void setText(const QString &text)
    {
        m_text = text;
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label
            && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange
                || event->type() == QEvent::StyleChange))
            apply();
        return false;
    }

private:
    void apply()
    {
        const QFontMetrics metrics(m_label->font());
        const QString shown
            = metrics.elidedText(m_text, Qt::ElideRight, m_label->contentsRect().width());
        // Setting the same text again would repaint the label for nothing.
        if (m_label->text() != shown)
            m_label->setText(shown);
    }

    QLabel *m_label;
    QString m_text;
};
} // namespace

void setElidedText(QLabel *label, const QString &text)
{
    auto *filter = dynamic_cast<ElideFilter *>(
        label->findChild<QObject *>(kFilterName, Qt::FindDirectChildrenOnly));
    if (!filter)
        filter = new ElideFilter(label);
    filter->setText(text);
    // Escaped and unwrapped, so that the tooltip reads as the text stands.
    label->setToolTip(text.isEmpty() ? QString()
                                     : QStringLiteral("<p style='white-space:pre'>")
                + text.toHtmlEscaped() + QStringLiteral("</p>"));
    label->setAccessibleName(text);
}

QString fittedMessage(const QLabel *label, const QString &pattern, const QString &part)
{
    QString shown = part;
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    const QFontMetrics metrics(label->font());
    const int room
        = label->contentsRect().width() - metrics.horizontalAdvance(pattern.arg(QString()));
    shown = metrics.elidedText(shown, Qt::ElideRight, qMax(room, 0));
    // With no room at all the argument is still marked as there.
    return pattern.arg(shown.isEmpty() && !part.isEmpty() ? kEllipsis : shown);
}
