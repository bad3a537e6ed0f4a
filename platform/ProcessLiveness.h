#pragma once
// Whether a process still runs, asked without disturbing it (signal 0 is never delivered).
// Safe on any thread.

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <optional>

namespace platform::process {

enum class Liveness {
    alive,
    aliveNotPermitted, // it exists but belongs to someone else (the administrator's job, typically)
    gone,
};

// A process that has ended but that its parent has not yet collected counts as gone. A process id
// that is not positive names no single process and is gone.
Liveness liveness(qint32 pid);

// What the system's process table says of one process (on Linux, /proc/<pid>/stat).
struct ProcessState
{
    char state = '?';   // the state letter: 'R', 'S', 'D', 'Z' (ended, not yet collected), …
    qint64 parent = 0;  // the parent's process id

    // It has ended, collected by its parent or not.
    bool ended() const { return state == 'Z' || state == 'X'; }
};

// Nothing when no such process exists (any more) or its entry cannot be read.
std::optional<ProcessState> processState(qint64 pid);

// The arguments a process was started with, its program first (readable for any user's
// process, the administrator's included); nothing when it cannot be read.
std::optional<QList<QByteArray>> commandLine(qint64 pid);

} // namespace platform::process
