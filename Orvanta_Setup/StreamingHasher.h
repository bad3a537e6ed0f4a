#pragma once
// Hashes a package while the transfer writes it, so that verification after the last byte only
// has the rest to do. A thread of its own, at lowered priority, reads what the transfer has
// written so far and never past it; it starts from the saved state of the download checkpoint
// when that still fits the file, and saves its state there every few hundred MiB and when it
// stops. A file that shrinks below what was hashed, or another file put in its place, sends it
// back to byte 0 and drops the saved state.
//
// Lives on the main thread. It is the one owner of its thread: stop() (also run when the object
// goes and when the application quits) raises the stop flag, which the thread reads before every
// chunk, and joins it.

#include "SetupError.h"
#include "Sha256State.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class StreamingHasher : public QObject
{
    Q_OBJECT

public:
    explicit StreamingHasher(QObject* parent = nullptr);
    ~StreamingHasher() override;

    // Starts following the file at `path` (which need not exist yet); a file followed before is
    // let go first (its state saved). Following the same file again keeps the running state.
    void follow(const QString& path);
    // Stops the thread and saves where it got to. Nothing happens when nothing is followed.
    void stop();
    // The file being followed; empty when none.
    QString path() const { return m_path; }
    // How many bytes the state taken up from the checkpoint covered when following began.
    qint64 restoredBytes() const { return m_restoredBytes; }
    // How many bytes of the followed file are hashed by now; 0 when none is followed.
    qint64 hashedBytes() const;

    // Once the file is complete (nothing writes it any more): hashes the rest of the file, ends
    // the thread, and gives the lower-case hex digest of the whole file, or the file system's
    // error. `progress` runs on the hashing thread with the fraction of the file hashed. Fails
    // with the cancellation error when stop() comes first. Nothing more is saved: the file is
    // complete.
    QCoro::Task<Result<QString>> finish(std::function<void(double)> progress);

    // How far the saved state may lag behind the hashing.
    static constexpr qint64 saveInterval = 256LL * 1024 * 1024;
    // How long stopping waits for the thread, which ends within one chunk's read and hash.
    static constexpr std::chrono::seconds stopLimit{5};

    struct Shared;

private:
    void storeSnapshot(const QString& path, quint64 generation);
    // Stops and joins the thread; `save`: what it hashed goes into the checkpoint.
    void end(bool save);

    QString m_path;
    qint64 m_restoredBytes = 0;
    quint64 m_generation = 0;
    std::shared_ptr<Shared> m_shared;
};
