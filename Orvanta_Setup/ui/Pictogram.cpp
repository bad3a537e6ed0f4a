#include "Pictogram.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/resources/pictograms/") + name + QStringLiteral(".svg");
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
    setImplicitSize(size, size);
    emit sizeChanged();
}

void Pictogram::retint()
{
    QFile file(resourcePath(m_name));
    m_tinted.clear();
    if (file.open(QIODevice::ReadOnly)) {
        m_tinted = file.readAll();
        m_tinted.replace("#000000", m_color.name(QColor::HexRgb).toLatin1());
    }
    update();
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
    QSvgRenderer renderer(m_tinted);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    painter->setOpacity(m_color.alphaF());
    renderer.render(painter, QRectF(0, 0, width(), height()));
}
