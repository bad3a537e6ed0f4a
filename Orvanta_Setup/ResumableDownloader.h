#pragma once
// Brings one package into a file with /usr/bin/curl in resume mode, judging progress only by the
// file's size. Lives on the main thread; every member is used there. The model owns exactly one.

#include "DownloadPacer.h"
#include "FileLock.h"
#include "PowerAssertion.h"
#include "SetupError.h"
#include "TransferFigures.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

class ResumableDownloader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int phaseCase READ phaseCase NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseMessage READ phaseMessage NOTIFY phaseChanged)
    Q_PROPERTY(qint64 bytesDownloaded READ bytesDownloaded NOTIFY bytesDownloadedChanged)
    Q_PROPERTY(qint64 expectedBytes READ expectedBytes NOTIFY expectedBytesChanged)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond NOTIFY bytesPerSecondChanged)
    Q_PROPERTY(QVariant estimatedSecondsRemaining READ estimatedSecondsRemainingVariant NOTIFY estimatedSecondsRemainingChanged)
    // What a screen needs to say honestly that a transfer keeps failing while the loop retries.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(int unproductiveAttempts READ unproductiveAttempts NOTIFY unproductiveAttemptsChanged)
    Q_PROPERTY(QDateTime nextAttemptAt READ nextAttemptAt NOTIFY nextAttemptAtChanged)

public:
    struct Phase
    {
        enum Case { idle, downloading, paused, failed };
        Case kind = idle;
        QString message; // only for failed

        static Phase failedWith(QString text) { return {failed, std::move(text)}; }
        bool operator==(const Phase&) const = default;
    };

    struct DownloadError
    {
        // "Download failed: " + message
        static SetupError transferFailed(const QString& message);
    };
    // The file system's error as a transfer failure: "Download failed: " + its text.
    static SetupError fileSystemFailure(const QString& message);

    explicit ResumableDownloader(QObject* parent = nullptr);
    // `pacer` supplies the clock and the sleeps (tests pass one that runs faster).
    explicit ResumableDownloader(std::shared_ptr<DownloadPacer> pacer, QObject* parent = nullptr);
    // Writes the transfer's figures into `figures` (the setup model's, which the screens read);
    // null: into figures of its own.
    ResumableDownloader(std::shared_ptr<DownloadPacer> pacer, TransferFigures* figures, QObject* parent = nullptr);
    // Terminates a running curl (SIGTERM) and waits briefly for it; the partial file stays for
    // the next start. The same happens when the application is about to quit.
    ~ResumableDownloader() override;

    // Told the package's size once a transfer of unknown size learns it from the server's answer;
    // called on the main thread, at most once per download(), while curl runs. An error ends the
    // transfer: curl is stopped and download() fails with that error (phase failed, its text).
    using SizeLearned = std::function<Result<void>(qint64 size)>;

    // Returns when the file at `destination` holds `expected` bytes. An `expected` below 1 is a
    // size not known beforehand: the transfer then runs until the server's answer ends (curl
    // succeeds), and the size the answer states (Content-Length, Content-Range) becomes
    // expectedBytes and the goal from then on, and is handed to `sizeLearned`. Fails with the
    // cancellation error after pause() (or when the program quits meanwhile), with
    // DownloadError::transferFailed after 100 unproductive attempts in a row, or with the file
    // system's error (its text after "Download failed: ") when the destination cannot be prepared.
    // A transfer of the same file that is already running, here or in another copy of the
    // program, makes it fail at once with transferFailed and alreadyRunningMessage(), changing
    // nothing. Main thread only.
    QCoro::Task<Result<void>> download(QUrl url, QString destination, qint64 expected, SizeLearned sizeLearned = {});
    // Returns at once; a running download() then ends with the cancellation error.
    void pause();

    Phase phase() const { return m_phase; }
    const TransferFigures& figures() const { return *m_figures; }
    qint64 bytesDownloaded() const { return m_figures->bytesDownloaded(); }
    qint64 expectedBytes() const { return m_figures->expectedBytes(); }
    double bytesPerSecond() const { return m_figures->bytesPerSecond(); }
    std::optional<double> estimatedSecondsRemaining() const { return m_figures->estimatedSecondsRemaining(); }
    // The last non-empty error text curl printed during the current transfer; empty when none.
    QString lastError() const { return m_figures->lastError(); }
    // Unproductive attempts in a row so far in the current transfer: 0 when it starts and again
    // whenever the file grows; it stays at its last value after the transfer ends.
    int unproductiveAttempts() const { return m_figures->unproductiveAttempts(); }
    // While waiting between attempts, the wall-clock time (the pacer's) of the next one;
    // invalid otherwise.
    QDateTime nextAttemptAt() const { return m_figures->nextAttemptAt(); }

    // The size attribute of the item at `path` (no data is read); 0 when missing or unreadable.
    static qint64 fileSize(const QString& path);

    // The lock file that guards transfers into `destination`: beside it, and named after it
    // within the file system's 255-byte limit for every name a package file may have.
    static QString lockPath(const QString& destination);

    // Creates the folder that holds `destination` when missing; fails (as a transfer failure)
    // when it cannot, or when that folder is a symbolic link, which would carry the package and
    // its lock elsewhere.
    static Result<void> prepareFolder(const QString& destination);

    // Removes the lock file of `destination` when no transfer holds it (one left by a program
    // that quit or was killed mid-transfer); a held lock stays. Failures are ignored.
    static void removeStaleLock(const QString& destination);

    // The message of the error that refuses a second transfer of a file already being written.
    static QString alreadyRunningMessage();

    // The program that does the transfer and its exact argument list. curl writes the answers'
    // headers to its standard output; `ifRange` (a validator recorded earlier; empty: none) makes
    // a server whose package has changed since answer with the whole new one instead of a range.
    static QString curlProgram();
    static QStringList curlArguments(const QUrl& url, const QString& destination,
                                     std::chrono::seconds stallLimit = std::chrono::seconds(60),
                                     const QString& ifRange = {});

    // The validator of the last answer in curl's header dump (one block per answer, redirects
    // first): its ETag when that is a strong one, else its Last-Modified date; empty when none.
    static QString validatorOf(QByteArrayView headers);

    // The whole package's size that one answer's head (status line and header lines, as curl
    // reports them) states: a 200's Content-Length, the total of a 206's or a 416's
    // Content-Range. Absent for any other answer, a length not given in plain digits, or 0.
    static std::optional<qint64> sizeInAnswer(QByteArrayView head);

signals:
    void phaseChanged();
    void bytesDownloadedChanged();
    void expectedBytesChanged();
    void bytesPerSecondChanged();
    void estimatedSecondsRemainingChanged();
    void lastErrorChanged();
    void unproductiveAttemptsChanged();
    void nextAttemptAtChanged();

private:
    struct Sample
    {
        qint64 bytes = 0;
        QDateTime date;
    };

    int phaseCase() const { return m_phase.kind; }
    QString phaseMessage() const { return m_phase.message; }
    QVariant estimatedSecondsRemainingVariant() const;

    void setPhase(Phase phase);

    QCoro::Task<Result<void>> attemptLoop(QUrl url, QString destination);
    struct CurlRun
    {
        int status = -1;   // curl's exit status; -1 when it did not run or did not end normally
        QString validator; // of the last answer, see validatorOf
    };
    QCoro::Task<CurlRun> runCurl(QUrl url, QString destination, QString ifRange);
    void learnSize(qint64 size);
    void startPolling(QString destination);
    static QCoro::Task<> pollLoop(QPointer<ResumableDownloader> self, QString destination, quint64 generation);
    bool pollingContinues(quint64 generation) const;
    void pollOnce(const QString& destination);
    void cleanUp();
    void stopAtExit();

    Phase m_phase;
    TransferFigures* m_figures;
    QPointer<QProcess> m_process;
    quint64 m_pollGeneration = 0; // the running polling loop is the one started with this number
    std::optional<Sample> m_lastSample;
    bool m_pausedByUser = false;
    platform::PowerAssertion m_activityToken;
    bool m_sizeKnown = true;                   // false while a transfer runs without knowing its size
    SizeLearned m_sizeLearned;                 // the current transfer's, until its clean-up
    std::optional<SetupError> m_sizeRefused;   // what sizeLearned answered when it ended the transfer

    std::shared_ptr<DownloadPacer> m_pacer;
    std::optional<platform::FileLock> m_transferLock; // held from the start of a transfer to its clean-up
    bool m_stopping = false;                          // the program is quitting or this object is going
    // The answer's headers so far, as curl prints them while it runs; and whether its validator
    // is still to be recorded (the attempt began with an empty file), which happens as soon as
    // the body begins to arrive, so that a program killed mid-transfer has it on record.
    QByteArray m_answerHeaders;
    bool m_validatorPending = false;
};
