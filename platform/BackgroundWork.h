#pragma once
// The one owner of the program's background threads. Every piece of work that runs off the main
// thread (hashing, following the installer's log, the keyring's calls, proxy look-ups, pictures
// drawn ahead) runs on one of its lanes, each a thread pool it owns, and receives its stop token.
// Quitting the application requests the stop; the threads are then joined with a time limit
// before main returns, so no thread reads a file or posts to an object while the program is
// being torn down.
//
// Jobs check their token between chunks or passes and end early when it is set; a job that can
// not be interrupted (a keyring prompt, a proxy script) is what the time limit is for.
//
// Thread-safe. The owner exists once per application object: it is made on first use, its stop is
// requested when the application is about to quit, and its threads are joined, at the latest,
// while the application object is destroyed. The program joins earlier, right after its event
// loop, through stopAndJoin().

#include <QFuture>
#include <QtConcurrent>

#include <chrono>
#include <memory>
#include <stop_token>
#include <type_traits>

class QThreadPool;

namespace platform {

class BackgroundWork
{
public:
    enum class Lane {
        hashing,      // long reads at lowered priority; one per verification
        installation, // blocks for a whole installation (the prompt, then the log)
        keyring,      // one call at a time, in order
        lookups,      // short blocking queries (proxy resolution)
        pictures,     // pictures decoded or drawn ahead of the first frame
    };

    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    ~BackgroundWork();

    // The application's owner. Call while a QCoreApplication exists.
    static BackgroundWork& instance();

    // Runs `job(std::stop_token)` on a thread of `lane`; its result arrives through the future.
    // After a stop was requested the job still runs, with a token that is already set.
    template <typename Job>
    auto run(Lane lane, Job job) -> QFuture<std::invoke_result_t<Job, std::stop_token>>
    {
        return QtConcurrent::run(&pool(lane), [token = m_stop.get_token(), job = std::move(job)]() mutable {
            return job(token);
        });
    }

    std::stop_token stopToken() const { return m_stop.get_token(); }
    void requestStop() { m_stop.request_stop(); }

    // Requests the stop and waits until every thread of every lane has ended, at most `limit` in
    // all. False when a thread was still running at the limit; the pool it belongs to is then left
    // alone (never destroyed under it). Main thread.
    bool stopAndJoin(std::chrono::milliseconds limit);

    // The end of a program's main, right after its event loop: joins as stopAndJoin(`limit`) and
    // returns `status`; when a thread is still running at the limit, ends the process at once with
    // `status` instead, so that nothing is destroyed under that thread.
    static int joinBeforeExit(int status, std::chrono::milliseconds limit);

    // Threads of all lanes running a job right now.
    int activeThreadCount() const;

private:
    BackgroundWork();
    QThreadPool& pool(Lane lane);

    std::stop_source m_stop;
    static constexpr int laneCount = 5;
    QThreadPool* m_pools[laneCount] = {}; // owned, unless a join timed out
    bool m_abandoned = false;
};

// A stop source that is set when either of two tokens is: the caller's own request (a cancel
// button) joined with the owner's stop at quit.
class EitherStop
{
public:
    EitherStop(const std::stop_token& first, const std::stop_token& second)
        : m_first(first, Request{&m_source}), m_second(second, Request{&m_source})
    {
    }
    std::stop_token token() const { return m_source.get_token(); }

private:
    struct Request
    {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source m_source;
    std::stop_callback<Request> m_first;
    std::stop_callback<Request> m_second;
};

} // namespace platform
