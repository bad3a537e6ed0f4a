/*
 * Finds this process's direct children by scanning /proc, and polls that list until none of them
 * is still running. The subreaper setting made in the constructor is what brings orphaned
 * descendants into the scan.
 */
#include "ChildProcessReaper.h"

#include "ProcessLiveness.h"

#include <QDeadlineTimer>
#include <QDir>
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

// Our children, from the process table.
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
        const std::optional<platform::process::ProcessState> process = platform::process::processState(pid);
        if (process && process->parent == self)
            found.append(Child{pid, process->ended()});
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
            // An ended child stays in the process table until it is waited for. Collecting it here
            // takes its exit status, which is why a QProcess must be done with it first.
            if (child.ended)
                ::waitpid(pid_t(child.pid), nullptr, WNOHANG);
            else
                running.append(child.pid);
        }
        // The scan comes before the deadline test, so even a limit of zero gets one full look.
        if (running.isEmpty() || deadline.hasExpired())
            return running;
        QThread::msleep(20);
    }
}

} // namespace testsupport
