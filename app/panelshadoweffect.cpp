#include "panelshadoweffect.h"

#include <QPaintDevice>
#include <QPainter>

PanelShadowEffect::PanelShadowEffect(QObject *parent)
    : QGraphicsDropShadowEffect(parent)
{
    connect(this, &QGraphicsDropShadowEffect::blurRadiusChanged, this,
        &PanelShadowEffect::forgetShadow);
    connect(
        this, &QGraphicsDropShadowEffect::offsetChanged, this, &PanelShadowEffect::forgetShadow);
    connect(this, &QGraphicsDropShadowEffect::colorChanged, this, &PanelShadowEffect::forgetShadow);
}

void PanelShadowEffect::draw(QPainter *painter)
{
    const QPaintDevice *device = painter->device();
    const qreal ratio = device->devicePixelRatioF();
    const QSize deviceSize(device->width(), device->height());
    if (!m_shadow.isNull() && m_shadow.size() == deviceSize
        && qFuzzyCompare(m_shadow.devicePixelRatioF(), ratio)
        && painter->worldTransform() == m_madeFor) {
        // The panel is opaque: where it is, its own paint covers the shadow.
        painter->save();
        painter->setWorldTransform(QTransform());
        painter->drawImage(QPointF(0, 0), m_shadow);
        painter->restore();
        drawSource(painter);
        return;
    }

    // The first window needs no kept shadow: Qt draws it as it always does.
    if (!m_drawnBefore) {
        m_drawnBefore = true;
        QGraphicsDropShadowEffect::draw(painter);
        return;
    }

    // Qt's own drawing of shadow and panel, onto a layer laid out as the
    // device, then onto the device.
    QImage layer(deviceSize, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter layerPainter(&layer);
    layerPainter.setWorldTransform(painter->worldTransform());
    QGraphicsDropShadowEffect::draw(&layerPainter);
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawImage(QPointF(0, 0), layer);
    painter->restore();

    // Kept for the next time without the panel's content, which is drawn anew.
    layerPainter.setCompositionMode(QPainter::CompositionMode_Clear);
    layerPainter.fillRect(sourceBoundingRect(Qt::LogicalCoordinates), Qt::transparent);
    layerPainter.end();
    m_shadow = layer;
    m_madeFor = painter->worldTransform();
}

void PanelShadowEffect::sourceChanged(ChangeFlags flags)
{
    // A change inside the panel keeps its outline; anything else may not.
    if (flags != SourceInvalidated)
        forgetShadow();
    QGraphicsDropShadowEffect::sourceChanged(flags);
}

void PanelShadowEffect::forgetShadow() { m_shadow = QImage(); }
