/*
 * Holds the log lines as a flat list and tells views exactly which rows leave and arrive. Each
 * append removes old rows first and then inserts the new ones, so the list does not exceed its
 * capacity even between the two steps.
 */
#include "InstallLogModel.h"

#include <algorithm>

InstallLogModel::InstallLogModel(QObject* parent) : QAbstractListModel(parent) {}

int InstallLogModel::rowCount(const QModelIndex& parent) const
{
    // A list row has no children, so a valid parent has zero rows.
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

void InstallLogModel::append(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    const qsizetype before = m_lines.size();
    // Of a batch larger than the capacity only its newest lines ever show.
    const qsizetype added = std::min(lines.size(), capacity);
    // With 490 lines held and 30 added, 20 are dropped, 470 stay and the new rows are 470 to 499.
    const qsizetype dropped = std::max<qsizetype>(0, before + added - capacity);
    if (dropped > 0) {
        beginRemoveRows({}, 0, static_cast<int>(dropped - 1));
        m_lines.remove(0, dropped);
        endRemoveRows();
    }
    const qsizetype kept = m_lines.size();
    beginInsertRows({}, static_cast<int>(kept), static_cast<int>(kept + added - 1));
    m_lines.append(lines.mid(lines.size() - added));
    endInsertRows();
    // Once the list is full, a batch replaces rows without changing the count, so only
    // linesChanged is emitted.
    if (m_lines.size() != before)
        emit countChanged();
    emit linesChanged();
}

void InstallLogModel::clear()
{
    if (m_lines.isEmpty())
        return;
    beginRemoveRows({}, 0, count() - 1);
    m_lines.clear();
    endRemoveRows();
    emit countChanged();
    emit linesChanged();
}
