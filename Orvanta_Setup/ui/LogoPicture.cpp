#include "LogoPicture.h"

#include "BackgroundWork.h"

#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>

namespace {

QSize pngSize(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.size();
}

// The picture at `pixels`, scaled only when the file holds another size.
QImage readPng(const QString& path, QSize pixels)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    if (reader.size() != pixels)
        reader.setScaledSize(pixels);
    return reader.read();
}

// "name@2x.png" for "name.png".
QString doubleDensityPath(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? QString() : path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

} // namespace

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
    // Only the header: the pixels are read once the item is complete or first drawn.
    m_fullSize = pngSize(m_source);
    m_picture = QImage();
    m_readAhead = {};
    emit sourceChanged();
    if (wasReady != isReady())
        emit readyChanged();
    update();
}

QSize LogoPicture::pixelsAt(qreal ratio) const
{
    return m_fullSize.scaled((size() * ratio).toSize(), Qt::KeepAspectRatio);
}

QString LogoPicture::fileFor(QSize pixels) const
{
    if (pixels.width() > m_fullSize.width()) {
        if (const QString larger = doubleDensityPath(m_source); pngSize(larger).isValid())
            return larger;
    }
    return m_source;
}

void LogoPicture::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    if (!isReady() || !window())
        return;
    const QSize pixels = pixelsAt(window()->effectiveDevicePixelRatio());
    if (!pixels.isEmpty())
        m_readAhead = platform::BackgroundWork::instance().run(
            platform::BackgroundWork::Lane::pictures,
            [file = fileFor(pixels), pixels](std::stop_token) { return readPng(file, pixels); });
}

void LogoPicture::paint(QPainter* painter)
{
    if (!isReady())
        return;
    const QSize pixels = pixelsAt(painter->device()->devicePixelRatioF());
    if (pixels.isEmpty())
        return;
    // The picture read ahead only once it is there: waiting for it here would hold up the frame
    // (and, with a render thread, the main thread) behind whatever runs before it. Not there
    // yet, the picture is read here instead.
    if (m_picture.size() != pixels && m_readAhead.isValid() && m_readAhead.isFinished())
        m_picture = m_readAhead.result();
    m_readAhead = {};
    if (m_picture.size() != pixels)
        m_picture = readPng(fileFor(pixels), pixels);
    const QSizeF drawn = QSizeF(m_fullSize).scaled(size(), Qt::KeepAspectRatio);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), m_picture);
}
