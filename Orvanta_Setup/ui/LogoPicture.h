#pragma once
// A PNG picture from the resources, decoded when it is first drawn, at the size it is drawn (times
// the window's device pixel ratio), with the built-in PNG reader: Qt Quick's Image asks every
// image format plugin what it can read before its first picture, which the header's one logo
// does not need on the way to the first screen. A copy for twice the density may lie beside it
// under Qt's name for one ("name@2x.png"); it is read where the picture is drawn larger than the
// source, so that neither density has to be scaled.

#include <QFuture>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class LogoPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)

public:
    explicit LogoPicture(QQuickItem* parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString& source);
    // Whether the picture is there and readable as a PNG.
    bool isReady() const { return m_fullSize.isValid(); }

    // Runs where the scene graph paints (while the main thread waits, with a render thread).
    void paint(QPainter* painter) override;

protected:
    // Starts reading the picture on a worker thread, for the size it will be drawn at, while the
    // rest of the window is still being built; the first paint takes it from there when it is
    // read by then, and never waits for it.
    void componentComplete() override;

signals:
    void sourceChanged();
    void readyChanged();

private:
    QString m_source; // a resource path such as ":/resources/AppLogo-header.png"
    QSize m_fullSize; // the source's size; invalid while there is no readable picture
    QImage m_picture; // the picture at the size last drawn
    QFuture<QImage> m_readAhead;
    // The picture's pixels when drawn at `ratio`, and the file that holds them.
    QSize pixelsAt(qreal ratio) const;
    QString fileFor(QSize pixels) const;
};
