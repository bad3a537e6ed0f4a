#include "ProcessLiveness.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>

namespace platform::process {

namespace {

// An orphaned job that has ended is re-parented to the init process; where that init does not
// collect its children (a minimal container's), the job would stay a zombie that answers signal 0
// forever. Its state letter in /proc says it has ended.
bool hasEnded(qint32 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // "pid (comm) S …": comm may hold spaces and parentheses, so look after the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state == 'Z' || state == 'X';
}

} // namespace

Liveness liveness(qint32 pid)
{
    // kill(0, …) and kill(-n, …) address whole process groups.
    if (pid <= 0)
        return Liveness::gone;
    if (::kill(pid, 0) == 0)
        return hasEnded(pid) ? Liveness::gone : Liveness::alive;
    if (errno == EPERM)
        return hasEnded(pid) ? Liveness::gone : Liveness::aliveNotPermitted;
    return Liveness::gone;
}

} // namespace platform::process
