#pragma once
// The installer log as a list model for a list view, holding the newest lines up to its capacity.
// A batch of new lines is one insert at the end and, when the capacity is reached, one remove at
// the front, so a view keeps its rows and its scroll position instead of being rebuilt, and a
// burst of thousands of lines costs what the lines that stay cost. Main thread only.

#include <QAbstractListModel>
#include <QStringList>

class InstallLogModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { LineRole = Qt::UserRole + 1 };
    // The lines kept: the newest ones.
    static constexpr qsizetype capacity = 500;

    explicit InstallLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_lines.size()); }
    const QStringList& lines() const { return m_lines; }

    // Adds `lines` at the end and drops the oldest ones beyond the capacity. Nothing for none.
    void append(const QStringList& lines);
    // Removes every line (a new installation's log).
    void clear();

signals:
    void countChanged();
    // After every change, so that a view can bring the newest line into sight.
    void linesChanged();

private:
    QStringList m_lines;
};
