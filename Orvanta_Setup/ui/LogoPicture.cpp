#include "LogoPicture.h"

#include <QImageReader>
#include <QPainter>

LogoPicture::LogoPicture(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void LogoPicture::setSource(const QString& source)
{
    if (source == m_source)
        return;
    m_source = source;
    const bool wasReady = isReady();
    // Only the header: the pixels are read when the picture is first drawn.
    QImageReader reader(m_source, "png");
    reader.setAutoDetectImageFormat(false);
    m_fullSize = reader.size();
    m_picture = QImage();
    emit sourceChanged();
    if (wasReady != isReady())
        emit readyChanged();
    update();
}

void LogoPicture::paint(QPainter* painter)
{
    if (!isReady())
        return;
    const QSize pixels = m_fullSize.scaled((size() * painter->device()->devicePixelRatioF()).toSize(), Qt::KeepAspectRatio);
    if (pixels.isEmpty())
        return;
    if (m_picture.size() != pixels) {
        QImageReader reader(m_source, "png");
        reader.setAutoDetectImageFormat(false);
        reader.setScaledSize(pixels);
        m_picture = reader.read();
    }
    const QSizeF drawn = QSizeF(m_fullSize).scaled(size(), Qt::KeepAspectRatio);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), m_picture);
}
