#include "FrontendLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// Often enough that the installation starts soon after the other package manager has finished;
// a holder that ends releases the lock at once, so a blocking wait would gain little.
constexpr auto retryInterval = std::chrono::milliseconds(250);

bool tryLock(int fd)
{
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &request) == 0;
}

} // namespace

FrontendLock::~FrontendLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FrontendLock::Outcome FrontendLock::take(const std::string& adminFolder, std::chrono::milliseconds limit,
                                         const std::function<void()>& onFirstWait, std::string& error)
{
    const std::string path = adminFolder + "/lock-frontend";
    // As apt opens it: created when missing, never through a link; not inherited by dpkg, which is
    // told instead that its front end holds the lock.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (m_fd < 0) {
        error = path + ": " + std::strerror(errno);
        return Outcome::unavailable;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool waited = false;
    for (;;) {
        if (tryLock(m_fd))
            return Outcome::held;
        if (errno != EACCES && errno != EAGAIN) {
            error = path + ": " + std::strerror(errno);
            ::close(m_fd);
            m_fd = -1;
            return Outcome::unavailable;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Outcome::timedOut;
        if (!waited && onFirstWait)
            onFirstWait();
        waited = true;
        std::this_thread::sleep_for(retryInterval);
    }
}
