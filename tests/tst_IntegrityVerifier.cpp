// The SHA-256 verifier on real files: digests against an independent implementation, the exact
// progress values at chunk boundaries, file-system errors, and the main thread left free.

#include "IntegrityVerifier.h"

#include "BackgroundWork.h"
#include "PseudoRandomBytes.h"
#include "Sha256Digest.h"
#include "TestFiles.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using testsupport::pseudoRandomBytes;

namespace {

constexpr qint64 mebibyte = 1'048'576;

// The file `name` in `dir`, holding `bytes`; empty when it could not be written.
QString fixtureFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    return testsupport::writeFile(path, bytes) ? path : QString();
}

// Progress values as the hashing thread reports them, with the threads they arrived on.
struct ProgressLog
{
    QMutex mutex;
    QList<double> values;
    QList<QThread*> threads;

    std::function<void(double)> callback()
    {
        return [this](double value) {
            QMutexLocker lock(&mutex);
            values.append(value);
            threads.append(QThread::currentThread());
        };
    }
};

// The nice value and scheduling policy of the calling thread.
struct ThreadPriority
{
    int nice = 0;
    int policy = -1;

    static ThreadPriority ofThisThread()
    {
        return {::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), ::sched_getscheduler(0)};
    }
};

} // namespace

class TestIntegrityVerifier : public QObject
{
    Q_OBJECT

private slots:
    // The progress is reported at chunk boundaries, at most about twenty times a second, and
    // always for the last chunk: `progress` lists every value it may take, in order.
    void digestsAndProgress_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<double>>("progress");

        QTest::addRow("empty: no progress") << qint64(0) << QList<double>{};
        QTest::addRow("one byte") << qint64(1) << QList<double>{1.0};
        QTest::addRow("exactly 1 MiB: one chunk") << mebibyte << QList<double>{1.0};
        QTest::addRow("1 MiB + 1: two chunks") << mebibyte + 1 << QList<double>{1048576.0 / 1048577.0, 1.0};
        QTest::addRow("1 MiB - 1") << mebibyte - 1 << QList<double>{1.0};
        const qint64 odd = 5 * mebibyte + 12345;
        QList<double> fifths;
        for (qint64 done = mebibyte; done < odd; done += mebibyte)
            fifths.append(double(done) / double(odd));
        fifths.append(1.0);
        QTest::addRow("5 MiB + 12345: more chunks than read-ahead buffers") << odd << fifths;
    }

    void digestsAndProgress()
    {
        QFETCH(qint64, size);
        QFETCH(QList<double>, progress);
        QTemporaryDir dir;
        const QByteArray bytes = pseudoRandomBytes(size, quint32(size));
        const QString path = fixtureFile(dir, QStringLiteral("package.pkg"), bytes);
        QVERIFY(!path.isEmpty());

        ProgressLog log;
        const auto digest = QCoro::waitFor(IntegrityVerifier::sha256Hex(path, log.callback()));
        QVERIFY2(digest, qPrintable(digest ? QString() : digest.error().description()));
        const QString independent =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QCOMPARE(*digest, independent);
        if (progress.isEmpty()) {
            QCOMPARE(log.values, progress);
        } else {
            QCOMPARE(log.values.value(log.values.size() - 1), 1.0);
            qsizetype at = 0;
            for (double value : std::as_const(log.values)) {
                while (at < progress.size() && progress.at(at) != value)
                    ++at;
                QVERIFY2(at < progress.size(), qPrintable(QString::number(value)));
            }
        }
        for (QThread* thread : std::as_const(log.threads))
            QVERIFY(thread != QThread::currentThread());
    }

    // A large package reports its progress at most about twenty times a second (each report is
    // a redraw of the window), not once per MiB.
    void progressIsThrottled()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sparse.pkg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(512 * mebibyte)); // a hole: nothing stored
        file.close();
        ProgressLog log;
        QElapsedTimer clock;
        clock.start();
        const auto digest = QCoro::waitFor(IntegrityVerifier::sha256Hex(path, log.callback()));
        const qint64 elapsedMs = clock.elapsed();
        QVERIFY(digest);
        QCOMPARE(log.values.value(log.values.size() - 1), 1.0);
        QVERIFY2(log.values.size() <= elapsedMs / 50 + 2,
                 qPrintable(QStringLiteral("%1 reports in %2 ms").arg(log.values.size()).arg(elapsedMs)));
    }

    void knownVectorsInLowerCase_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("digest");
        QTest::addRow("empty") << QByteArray()
                               << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::addRow("abc") << QByteArray("abc")
                             << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }

    void knownVectorsInLowerCase()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, digest);
        QTemporaryDir dir;
        const QString path = fixtureFile(dir, QStringLiteral("v"), content);
        const auto result = QCoro::waitFor(IntegrityVerifier::sha256Hex(path, {}));
        QVERIFY(result);
        QCOMPARE(*result, digest);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(*result).hasMatch());
    }

    // The one digest rule the model, the installation's arguments and the administrator helper
    // share: 64 hexadecimal digits, compared without regard to case; nothing else matches anything.
    void digestRule_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        const QByteArray lower = QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex();
        const QByteArray upper = lower.toUpper();
        QTest::addRow("equal") << lower << lower << true;
        QTest::addRow("equal but for case") << lower << upper << true;
        QTest::addRow("one digit differs") << lower << QByteArray(lower).replace(63, 1, lower.endsWith('0') ? "1" : "0") << false;
        QTest::addRow("both empty") << QByteArray() << QByteArray() << false;
        QTest::addRow("one digit short") << lower.left(63) << lower.left(63) << false;
        QTest::addRow("one digit more") << lower + 'a' << lower + 'a' << false;
        QTest::addRow("not hexadecimal") << QByteArray(64, 'g') << QByteArray(64, 'G') << false;
        QTest::addRow("spaces around") << ' ' + lower.left(63) << ' ' + lower.left(63) << false;
    }

    void digestRule()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        QCOMPARE(Sha256Digest::sameHexDigest(a.toStdString(), b.toStdString()), same);
        QCOMPARE(Sha256Digest::sameHexDigest(b.toStdString(), a.toStdString()), same);
    }

    void fileSystemErrors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addRow("missing file") << QStringLiteral("absent.pkg") << QStringLiteral("No such file or directory");
        QTest::addRow("a folder") << QStringLiteral("folder") << QStringLiteral("directory");
    }

    void fileSystemErrors()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        ProgressLog log;
        const auto result = QCoro::waitFor(IntegrityVerifier::sha256Hex(dir.filePath(name), log.callback()));
        QVERIFY(!result);
        QCOMPARE(result.error().domain(), SetupError::Domain::FileSystem);
        QVERIFY2(result.error().description().contains(text), qPrintable(result.error().description()));
        QVERIFY(log.values.isEmpty());
    }

    void concurrentVerificationsDoNotInterfere()
    {
        QTemporaryDir dir;
        const QByteArray first = pseudoRandomBytes(3 * mebibyte + 7, 1);
        const QByteArray second = pseudoRandomBytes(2 * mebibyte + 3, 2);
        const QString firstPath = fixtureFile(dir, QStringLiteral("a"), first);
        const QString secondPath = fixtureFile(dir, QStringLiteral("b"), second);
        auto one = IntegrityVerifier::sha256Hex(firstPath, {});
        auto two = IntegrityVerifier::sha256Hex(secondPath, {});
        const auto secondDigest = QCoro::waitFor(std::move(two));
        const auto firstDigest = QCoro::waitFor(std::move(one));
        QVERIFY(firstDigest && secondDigest);
        QCOMPARE(*firstDigest, QString::fromLatin1(QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(*secondDigest, QString::fromLatin1(QCryptographicHash::hash(second, QCryptographicHash::Sha256).toHex()));
    }

    // The hashing gives way to the caller's thread, but by one step only: at five steps it got a
    // third of its share next to two busy cores, while the user waited for it.
    void hashingRunsOneStepBelowTheCaller()
    {
        QTemporaryDir dir;
        const QString path = fixtureFile(dir, QStringLiteral("p"), pseudoRandomBytes(2 * mebibyte, 4));
        const ThreadPriority caller = ThreadPriority::ofThisThread();
        QMutex mutex;
        QList<ThreadPriority> seen;
        // Twice: a thread that hashes again is not lowered again.
        for (int run = 0; run < 2; ++run) {
            const auto result = QCoro::waitFor(IntegrityVerifier::sha256Hex(path, [&](double) {
                const ThreadPriority hashing = ThreadPriority::ofThisThread();
                QMutexLocker lock(&mutex);
                seen.append(hashing);
            }));
            QVERIFY(result);
        }
        QVERIFY(seen.size() >= 2); // at least the last chunk of each run
        for (const ThreadPriority& hashing : std::as_const(seen)) {
            QCOMPARE(hashing.policy, caller.policy);
            // 19 is the lowest: a caller already there (the tests run under `nice`) stays there.
            QCOMPARE(hashing.nice, std::min(caller.nice + 1, 19));
        }
    }

    // Each progress call waits until a timer on the caller's thread has fired again: if hashing
    // held that thread, the timer could not fire and the waits would run out.
    void callerThreadKeepsTurning()
    {
        QTemporaryDir dir;
        const QString path = fixtureFile(dir, QStringLiteral("big"), pseudoRandomBytes(4 * mebibyte, 3));
        QSemaphore ticks;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks] { ticks.release(); });
        timer.start(1);
        std::atomic<int> starved = 0;
        const auto result = QCoro::waitFor(IntegrityVerifier::sha256Hex(path, [&](double) {
            if (!ticks.tryAcquire(1, 20'000))
                ++starved;
        }));
        QVERIFY(result);
        QCOMPARE(starved.load(), 0);
    }

    // The program quits while a package is hashed: the stop is seen at the next chunk, the hashing
    // thread and its reader end, and the background work's threads are joined (last in this
    // program: the background work stays stopped).
    void quittingStopsTheHashingAndJoinsItsThreads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sparse.pkg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * mebibyte)); // far too long to finish
        file.close();
        std::atomic<bool> progressed = false;
        std::optional<Result<QString>> result;
        auto hashing = IntegrityVerifier::sha256Hex(path, [&progressed](double) { progressed = true; })
                           .then([&result](Result<QString> digest) { result = std::move(digest); });
        QTRY_VERIFY_WITH_TIMEOUT(progressed.load(), 60000);
        QVERIFY(platform::BackgroundWork::instance().stopAndJoin(std::chrono::seconds(60)));
        QCOMPARE(platform::BackgroundWork::instance().activeThreadCount(), 0);
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->has_value());
        QVERIFY(result->error().isCancellation());
    }
};

QTEST_GUILESS_MAIN(TestIntegrityVerifier)
#include "tst_IntegrityVerifier.moc"
