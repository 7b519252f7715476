#ifndef PANELSHADOWEFFECT_H
#define PANELSHADOWEFFECT_H

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QTransform>

// The drop shadow of an opaque panel, drawn as Qt's own effect draws it, but
// made once: Qt's effect renders the whole panel into a pixmap and blurs it
// again for every change inside it, so a label that changes ten times a second
// would cost a full render and blur each time. Here the shadow is kept as it
// was drawn (from the second drawing on: the first window gets Qt's drawing
// alone), and a change repaints only its own area of the panel.
// Only for a panel that covers its whole rectangle: what its children draw
// then cannot change its outline, and so cannot change its shadow.
class PanelShadowEffect : public QGraphicsDropShadowEffect
{
    Q_OBJECT

public:
    explicit PanelShadowEffect(QObject *parent = nullptr);

protected:
    void draw(QPainter *painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    void forgetShadow();

    // The shadow on a transparent layer the size of the paint device, the
    // panel's own area cleared; made for this transform and device.
    QImage m_shadow;
    QTransform m_madeFor;
    bool m_drawnBefore = false;
};

#endif // PANELSHADOWEFFECT_H
