#pragma once
// The installer log as a list model for a list view: it follows the model's list of lines with
// row inserts and removes (an appended line is one insert, the trim at the capacity one remove),
// so a view keeps its rows and its scroll position instead of being rebuilt on every line.
// Main thread only.

#include <QAbstractListModel>
#include <QStringList>

class InstallLogModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { LineRole = Qt::UserRole + 1 };

    explicit InstallLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_lines.size()); }
    const QStringList& lines() const { return m_lines; }

    // Brings the rows to `lines`: lines dropped from the front are removed and lines added at the
    // end are inserted; any other change resets the model.
    void follow(const QStringList& lines);

signals:
    void countChanged();
    // After every change, so that a view can bring the newest line into sight.
    void linesChanged();

private:
    QStringList m_lines;
};
