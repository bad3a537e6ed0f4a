#include "ChildProcessReaper.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

struct Child
{
    qint64 pid;
    bool ended;
};

// Our children, from /proc: "pid (comm) STATE PPID …"; comm may hold spaces and parentheses.
QList<Child> children()
{
    QList<Child> found;
    const qint64 self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields.at(1).toLongLong() != self)
            continue;
        const char state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
        found.append(Child{pid, state == 'Z' || state == 'X'});
    }
    return found;
}

} // namespace

ChildProcessReaper::ChildProcessReaper()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

QList<qint64> ChildProcessReaper::waitUntilNoneRun(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    for (;;) {
        QList<qint64> running;
        for (const Child& child : children()) {
            if (child.ended)
                ::waitpid(pid_t(child.pid), nullptr, WNOHANG);
            else
                running.append(child.pid);
        }
        if (running.isEmpty() || deadline.hasExpired())
            return running;
        QThread::msleep(20);
    }
}

} // namespace testsupport
