#pragma once
// Whether a process still runs, asked without disturbing it (signal 0 is never delivered).
// Safe on any thread.

#include <QtGlobal>

namespace platform::process {

enum class Liveness {
    alive,
    aliveNotPermitted, // it exists but belongs to someone else (the administrator's job, typically)
    gone,
};

// A process that has ended but that its parent has not yet collected counts as gone. A process id
// that is not positive names no single process and is gone.
Liveness liveness(qint32 pid);

} // namespace platform::process
