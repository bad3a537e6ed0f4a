#pragma once
// One running program per user session: the first one takes a name on the session bus (the
// application id) and answers the freedesktop Application interface's Activate there; a later
// launch finds the name taken, asks the running one to show itself, and ends. Without a session
// bus every launch is a first one. Main thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace platform {

class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // Claims `applicationId` (a reverse-DNS name) on `bus`.
    explicit SingleInstance(QString applicationId, QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // False when another process holds the name: call activateRunning() and end.
    bool isFirst() const { return m_first; }
    // Asks the process holding the name to show its window; true when it answered.
    bool activateRunning() const;

    // The object path of the Application interface for `applicationId`.
    static QString objectPath(const QString& applicationId);

signals:
    // A later launch asked for the window.
    void activationRequested();

public slots:
    // org.freedesktop.Application
    void Activate(const QVariantMap& platformData);

private:
    QString m_applicationId;
    QDBusConnection m_bus;
    bool m_first = true;
};

} // namespace platform
