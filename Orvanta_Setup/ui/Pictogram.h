#pragma once
// One of our own pictograms, drawn from its SVG in the resources and tinted: the named symbols of
// the screens do not exist on this platform. The pictures are drawn in black with white inner
// marks; the black becomes `color`. Painted at the window's device pixel ratio, so it stays sharp.

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class Pictogram : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)

public:
    explicit Pictogram(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal size() const { return m_size; }
    void setSize(qreal size);

    // Draws nothing while the pictogram is hidden: screens build several that show only in some
    // states, and Qt Quick paints a hidden item that asked for it all the same. A picture drawn
    // ahead for this size is copied; otherwise the SVG is drawn here.
    void paint(QPainter* painter) override;

    // Whether a pictogram of that name exists.
    static bool exists(const QString& name);

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

signals:
    void nameChanged();
    void colorChanged();
    void sizeChanged();

private:
    QString m_name;
    QColor m_color = Qt::white;
    qreal m_size = 16;
    QByteArray m_tinted; // the SVG with our colour in place of the black
    // The picture drawn ahead on a worker thread once a showing pictogram is complete, while the
    // rest of its screen is still being built: the frame then only copies it.
    QFuture<QImage> m_drawnAhead;
    void retint();
    void drawAhead();
};
