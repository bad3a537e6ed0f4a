#pragma once
// Makes this test program the subreaper of its descendants: a background job that outlives the
// shell that started it (the installer job does by design) is re-parented here instead of to the
// init process. Tests can then wait for such jobs and prove that none is left running.
// Use one per test program, on the main thread.

#include <QList>
#include <chrono>

namespace testsupport {

class ChildProcessReaper
{
public:
    ChildProcessReaper();

    // Waits until no child of this program runs any more, collecting the ones that have ended.
    // Children that QProcess still manages must have finished first. Returns the ids that still
    // run when `limit` has passed (empty: nothing left behind).
    QList<qint64> waitUntilNoneRun(std::chrono::milliseconds limit);
};

} // namespace testsupport
