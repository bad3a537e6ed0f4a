/*
 * Recolours an SVG from the resources and paints it, either from an image prepared on a worker or
 * directly. A change of name or colour rebuilds the tinted bytes; that, completion and a change of
 * size each start a new background drawing. Painting copies the finished image if its pixel size
 * still fits, and renders the same bytes itself otherwise.
 */
#include "Pictogram.h"

#include "BackgroundWork.h"

#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/resources/pictograms/") + name + QStringLiteral(".svg");
}

// The tinted SVG drawn into `area` the way Qt Quick has a painted item draw: smoothed, with the
// colour's own opacity.
void drawTinted(QPainter* painter, const QByteArray& tinted, qreal opacity, const QRectF& area)
{
    QSvgRenderer renderer(tinted);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    painter->setOpacity(opacity);
    renderer.render(painter, area);
}

QSize pixelSize(const QQuickItem& item)
{
    // Without a window the ratio counts as 1. A 16 by 16 item at ratio 1.5 gives 24 by 24 pixels.
    const qreal ratio = item.window() ? item.window()->effectiveDevicePixelRatio() : 1.0;
    return (QSizeF(item.width(), item.height()) * ratio).toSize();
}

} // namespace

Pictogram::Pictogram(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
}

bool Pictogram::exists(const QString& name)
{
    return QFile::exists(resourcePath(name));
}

void Pictogram::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    retint();
    emit nameChanged();
}

void Pictogram::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    retint();
    emit colorChanged();
}

void Pictogram::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    // Comes before drawAhead(), which reads the width and height that follow the implicit size
    // unless they were set explicitly.
    setImplicitSize(size, size);
    if (isComponentComplete())
        drawAhead();
    emit sizeChanged();
}

void Pictogram::retint()
{
    QFile file(resourcePath(m_name));
    // Cleared before the file is opened, so a name without a file leaves nothing to draw rather
    // than the previous symbol.
    m_tinted.clear();
    if (file.open(QIODevice::ReadOnly)) {
        m_tinted = file.readAll();
        // HexRgb leaves out alpha, which is applied as painter opacity instead: half-transparent
        // red becomes "#ff0000" here and about 0.5 there.
        m_tinted.replace("#000000", m_color.name(QColor::HexRgb).toLatin1());
    }
    if (isComponentComplete())
        drawAhead();
    update();
}

void Pictogram::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    drawAhead();
}

void Pictogram::drawAhead()
{
    // Dropped first, even if no new drawing follows: a picture in the old colour could have the
    // right size and pass the check in paint().
    m_drawnAhead = {};
    if (m_tinted.isEmpty() || !isVisible() || !window())
        return;
    const QSize pixels = pixelSize(*this);
    if (pixels.isEmpty())
        return;
    // The worker gets copies of everything it needs, so the item may change or go meanwhile.
    m_drawnAhead = platform::BackgroundWork::instance().run(platform::BackgroundWork::Lane::pictures,
                                     [tinted = m_tinted, opacity = m_color.alphaF(), pixels,
                                      ratio = window()->effectiveDevicePixelRatio(), area = QRectF(0, 0, width(), height())](std::stop_token) {
        QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
        // Lets the drawing use item coordinates: at ratio 2, a 16 by 16 area fills 32 by 32
        // pixels.
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        drawTinted(&painter, tinted, opacity, area);
        return picture;
    });
}

void Pictogram::itemChange(ItemChange change, const ItemChangeData& value)
{
    // Drawn once it shows (also when a hidden ancestor is shown).
    if (change == ItemVisibleHasChanged && value.boolValue)
        update();
    QQuickPaintedItem::itemChange(change, value);
}

void Pictogram::paint(QPainter* painter)
{
    if (m_tinted.isEmpty() || !isVisible())
        return;
    // The picture drawn ahead only once it is there; never waited for: drawn here otherwise.
    if (m_drawnAhead.isValid() && m_drawnAhead.isFinished()) {
        const QImage picture = m_drawnAhead.result();
        if (picture.size() == pixelSize(*this)) {
            painter->drawImage(QRectF(0, 0, width(), height()), picture);
            return;
        }
    }
    drawTinted(painter, m_tinted, m_color.alphaF(), QRectF(0, 0, width(), height()));
}
