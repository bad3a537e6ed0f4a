#include "ProcessLiveness.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <csignal>

namespace platform::process {

std::optional<ProcessState> processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // "pid (comm) S PPID …": comm may hold spaces and parentheses, so look after the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields.at(0).isEmpty())
        return std::nullopt;
    return ProcessState{fields.at(0).at(0), fields.at(1).toLongLong()};
}

std::optional<QList<QByteArray>> commandLine(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.readAll();
    // Each argument ends with a NUL; a process that has ended reads as empty.
    if (text.isEmpty() || !text.endsWith('\0'))
        return std::nullopt;
    text.chop(1);
    return text.split('\0');
}

namespace {

// An orphaned job that has ended is re-parented to the init process; where that init does not
// collect its children (a minimal container's), the job would stay a zombie that answers signal 0
// forever. Its state letter says it has ended.
bool hasEnded(qint32 pid)
{
    const std::optional<ProcessState> process = processState(pid);
    return process && process->ended();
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
