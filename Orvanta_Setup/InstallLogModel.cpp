#include "InstallLogModel.h"

#include <algorithm>

namespace {

// How many lines were dropped from the front of `before` for `after` to continue it (the kept
// lines followed by new ones), or -1 when `after` is no such continuation.
qsizetype droppedFromFront(const QStringList& before, const QStringList& after)
{
    for (qsizetype dropped = 0; dropped <= before.size(); ++dropped) {
        const qsizetype kept = before.size() - dropped;
        if (kept > after.size())
            continue;
        if (std::equal(before.cbegin() + dropped, before.cend(), after.cbegin()))
            return dropped;
    }
    return -1;
}

} // namespace

InstallLogModel::InstallLogModel(QObject* parent) : QAbstractListModel(parent) {}

int InstallLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant InstallLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count() || (role != LineRole && role != Qt::DisplayRole))
        return {};
    return m_lines.at(index.row());
}

QHash<int, QByteArray> InstallLogModel::roleNames() const
{
    return {{LineRole, "line"}};
}

void InstallLogModel::follow(const QStringList& lines)
{
    const qsizetype before = m_lines.size();
    const qsizetype dropped = lines.isEmpty() ? before : droppedFromFront(m_lines, lines);
    if (dropped < 0) {
        beginResetModel();
        m_lines = lines;
        endResetModel();
    } else {
        if (dropped > 0) {
            beginRemoveRows({}, 0, static_cast<int>(dropped - 1));
            m_lines.remove(0, dropped);
            endRemoveRows();
        }
        const qsizetype kept = m_lines.size();
        if (lines.size() > kept) {
            beginInsertRows({}, static_cast<int>(kept), static_cast<int>(lines.size() - 1));
            m_lines.append(lines.mid(kept));
            endInsertRows();
        }
    }
    if (m_lines.size() != before)
        emit countChanged();
    emit linesChanged();
}
