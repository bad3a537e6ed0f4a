#pragma once
// What a child process needs between fork and exec that Qt does not offer. Every function here is
// async-signal-safe and meant for a QProcess child-process modifier.

#include <QtGlobal>

namespace platform::child {

// The id of the calling process; take it before starting the child.
qint64 currentProcessId();

// Makes the child receive SIGTERM when the thread that started it, or the whole program, ends
// (also when the program is killed), and makes it exit at once when `parentId` is already gone.
// Start such a child only from a thread that lives as long as the program (the main thread).
void endWithParent(qint64 parentId);

} // namespace platform::child
