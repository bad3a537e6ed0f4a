// The package hashed while it downloads: the SHA-256 state saved and taken up again, across stops
// of the program, the file changing under the hashing thread, checkpoints that no longer fit the
// file, and the model's verification, which takes a streamed digest only to pass a package and
// never to delete one.

#include "DownloadCheckpoint.h"
#include "OpenFileReader.h"
#include "PseudoRandomBytes.h"
#include "SetupPaths.h"
#include "SetupViewModel.h"
#include "Sha256State.h"
#include "StreamingHasher.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <functional>

using testsupport::pseudoRandomBytes;
using testsupport::readFile;
using testsupport::Route;
using testsupport::TestHttpServer;
using testsupport::writeFile;

namespace {

constexpr qint64 MiB = 1'048'576;

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

qint64 wholeBlocks(qint64 bytes)
{
    return bytes - bytes % 64;
}

bool appendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

// A file put in place of another under the same name (a new inode), as a rename does.
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    const QString temporary = path + QStringLiteral(".new");
    return writeFile(temporary, bytes) && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

Result<QString> finished(StreamingHasher& hasher)
{
    return QCoro::waitFor(hasher.finish({}));
}

// Hashing ahead of the transfer runs only on idle CPU time, which a busy machine (tests run side by
// side) may not have for a while: waits for it are generous, never a measure of speed.
constexpr int idleTimeWait = 120'000;

using Change = std::function<bool(const QString& package, QByteArray& content)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestStreamingHasher : public QObject
{
    Q_OBJECT

    QString package() const { return SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-1.0-full.pkg"); }

    // Hashes `content` (already in the package file) to its whole blocks and stops, which saves.
    void hashAndStop(const QByteArray& content)
    {
        StreamingHasher hasher;
        hasher.follow(package());
        QTRY_COMPARE_WITH_TIMEOUT(hasher.hashedBytes(), wholeBlocks(content.size()), idleTimeWait);
        hasher.stop();
        const auto checkpoint = DownloadCheckpoint::load(package());
        QVERIFY(checkpoint && checkpoint->hash);
        QCOMPARE(qint64(checkpoint->hash->state.bytes), wholeBlocks(content.size()));
    }

private slots:
    void init()
    {
        QDir(SetupPaths::applicationSupport()).removeRecursively();
        QVERIFY(QDir().mkpath(SetupPaths::payloadsFolder()));
    }

    // The saved words and byte count continue a digest exactly, also once the bit count no longer
    // fits 32 bits (past 512 MiB).
    void savedStateContinuesTheDigest_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("savedAt");
        QTest::addRow("nothing hashed") << qint64(0) << qint64(0);
        QTest::addRow("one block, saved at its end") << qint64(64) << qint64(64);
        QTest::addRow("saved after the first block") << qint64(1000) << qint64(64);
        QTest::addRow("saved at 1 MiB, ends inside a block") << 3 * MiB + 5 << MiB;
        QTest::addRow("saved past 2^32 bits") << 600 * MiB + 3 << 576 * MiB;
    }

    void savedStateContinuesTheDigest()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, savedAt);
        const QByteArray pattern = pseudoRandomBytes(MiB, 7);
        const auto piece = [&pattern](qint64 from, qint64 to) {
            QByteArray bytes;
            for (qint64 at = from; at < to;) {
                const qint64 inPattern = at % MiB;
                const qint64 take = std::min(to - at, MiB - inPattern);
                bytes.append(pattern.constData() + inPattern, take);
                at += take;
            }
            return bytes;
        };
        QCryptographicHash reference(QCryptographicHash::Sha256);
        for (qint64 at = 0; at < total; at += 64 * MiB)
            reference.addData(piece(at, std::min(total, at + 64 * MiB)));

        Sha256State first;
        QVERIFY(first.isUsable());
        for (qint64 at = 0; at < savedAt; at += 64 * MiB) {
            const QByteArray bytes = piece(at, std::min(savedAt, at + 64 * MiB));
            first.update(bytes.constData(), bytes.size());
        }
        const auto saved = first.save();
        QVERIFY(saved.has_value());
        QCOMPARE(qint64(saved->bytes), savedAt);

        Sha256State second;
        QVERIFY(second.restore(*saved));
        for (qint64 at = savedAt; at < total; at += 64 * MiB) {
            const QByteArray bytes = piece(at, std::min(total, at + 64 * MiB));
            second.update(bytes.constData(), bytes.size());
        }
        QCOMPARE(QString::fromStdString(second.hex()), QString::fromLatin1(reference.result().toHex()));
        // Taking the digest leaves the state as it was.
        QCOMPARE(second.hex(), second.hex());
        QCOMPARE(second.save().has_value(), total % 64 == 0);
    }

    // Paused with a part of the package on disk, then resumed by a new run of the program: the
    // new run takes up the saved state and still ends at the package's digest.
    void digestAfterPauseAndResume()
    {
        const QByteArray content = pseudoRandomBytes(5 * MiB + 100, 1);
        const QByteArray first = content.left(3 * MiB + 30);
        QVERIFY(writeFile(package(), first));
        hashAndStop(first);

        StreamingHasher resumed;
        resumed.follow(package());
        QCOMPARE(resumed.restoredBytes(), wholeBlocks(first.size()));
        QVERIFY(appendTo(package(), content.mid(first.size())));
        const auto digest = finished(resumed);
        QVERIFY(digest.has_value());
        QCOMPARE(*digest, sha256Of(content));
    }

    // Whatever no longer fits the saved state sends the hashing back to byte 0, and the digest is
    // still the file's own.
    void stateThatNoLongerFitsHashesFromZero_data()
    {
        QTest::addColumn<Change>("change");
        const auto editCheckpoint = [](const std::function<void(DownloadCheckpoint&)>& edit) {
            return Change([edit](const QString& package, QByteArray&) {
                auto checkpoint = DownloadCheckpoint::load(package);
                if (!checkpoint)
                    return false;
                edit(*checkpoint);
                checkpoint->save();
                return true;
            });
        };
        QTest::addRow("a byte changed below the saved point") << Change([](const QString& package, QByteArray& content) {
            // The status-change time comes from a coarse clock: a change within a tick of the
            // last write would not move it.
            QTest::qWait(20);
            content[100] = char(content[100] ^ 0x5a);
            QFile file(package);
            return file.open(QIODevice::ReadWrite) && file.seek(100) && file.write(content.mid(100, 1)) == 1;
        });
        QTest::addRow("file replaced by another") << Change([](const QString& package, QByteArray& content) {
            content = pseudoRandomBytes(content.size(), 99);
            return replaceFile(package, content);
        });
        QTest::addRow("file shorter than the saved point") << Change([](const QString& package, QByteArray& content) {
            content.truncate(1000);
            return QFile::resize(package, 1000);
        });
        QTest::addRow("checkpoint not JSON") << Change([](const QString&, QByteArray&) {
            return writeFile(DownloadCheckpoint::filePath(), "\x01\x02 not a checkpoint");
        });
        QTest::addRow("checkpoint truncated") << Change([](const QString&, QByteArray&) {
            const QByteArray whole = readFile(DownloadCheckpoint::filePath());
            return !whole.isEmpty() && writeFile(DownloadCheckpoint::filePath(), whole.left(whole.size() / 2));
        });
        QTest::addRow("checkpoint of another package file")
            << editCheckpoint([](DownloadCheckpoint& c) { c.destinationPath += QStringLiteral(".other"); });
        QTest::addRow("checkpoint of another file in its place")
            << editCheckpoint([](DownloadCheckpoint& c) { c.hash->file.inode += 1; });
        QTest::addRow("checkpoint saved for a longer file")
            << editCheckpoint([](DownloadCheckpoint& c) { c.hash->file.size += 64; });
        QTest::addRow("checkpoint counting more bytes than the file held")
            << editCheckpoint([](DownloadCheckpoint& c) { c.hash->state.bytes = quint64(c.hash->file.size + 64) & ~quint64(63); });
    }

    void stateThatNoLongerFitsHashesFromZero()
    {
        QFETCH(Change, change);
        QByteArray content = pseudoRandomBytes(2 * MiB + 64, 2);
        QVERIFY(writeFile(package(), content));
        hashAndStop(content);
        QVERIFY(change(package(), content));

        StreamingHasher again;
        again.follow(package());
        QCOMPARE(again.restoredBytes(), 0);
        const auto digest = finished(again);
        QVERIFY(digest.has_value());
        QCOMPARE(*digest, sha256Of(content));
    }

    // While the transfer runs: a file that shrinks below what was hashed, or another file put in
    // its place, is hashed again from byte 0, and the state saved for the old bytes is dropped.
    void fileChangingWhileFollowedIsHashedAgain_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addRow("truncated") << false;
        QTest::addRow("replaced") << true;
    }

    void fileChangingWhileFollowedIsHashedAgain()
    {
        QFETCH(bool, replaced);
        const QByteArray old = pseudoRandomBytes(2 * MiB, 3);
        const QByteArray fresh = pseudoRandomBytes(3 * MiB + 7, 4);
        StreamingHasher hasher;
        hasher.follow(package()); // before curl has created it
        QVERIFY(writeFile(package(), old));
        QTRY_COMPARE_WITH_TIMEOUT(hasher.hashedBytes(), old.size(), idleTimeWait);
        DownloadCheckpoint::storeHash(package(), DownloadCheckpoint::Hash{{}, *platform::fs::identityAt(package())});
        if (replaced) {
            QVERIFY(replaceFile(package(), fresh.left(MiB)));
        } else {
            QVERIFY(QFile::resize(package(), 0));
            QVERIFY(appendTo(package(), fresh.left(MiB - 64)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(hasher.hashedBytes() < old.size(), idleTimeWait);
        QTRY_VERIFY_WITH_TIMEOUT(!DownloadCheckpoint::load(package())->hash, idleTimeWait);
        QVERIFY(appendTo(package(), fresh.mid(QFileInfo(package()).size())));
        const auto digest = finished(hasher);
        QVERIFY(digest.has_value());
        QCOMPARE(*digest, sha256Of(fresh));
    }

    // The model with a complete package on disk and a saved state that fits the file but not its
    // bytes (changed behind the program's back): the streamed digest does not match, and one full
    // hash from byte 0 decides. A good package is verified and kept; only a bad one is deleted.
    void staleStateNeverDeletesAGoodPackage_data()
    {
        QTest::addColumn<bool>("good");
        QTest::addRow("good package") << true;
        QTest::addRow("bad package") << false;
    }

    void staleStateNeverDeletesAGoodPackage()
    {
        QFETCH(bool, good);
        const QByteArray content = pseudoRandomBytes(3 * MiB + 9, 5);
        const QString expected = sha256Of(good ? content : pseudoRandomBytes(content.size(), 6));
        TestHttpServer server;
        Route manifest;
        manifest.body = QStringLiteral(R"({"version":"1.0",
            "full":{"url":"%1","sizeBytes":%2,"sha256":"%3","displayName":"Full","summary":"f"},
            "light":{"url":"%4","sizeBytes":10,"sha256":"%3","displayName":"Light","summary":"l"}})")
                            .arg(server.url(QStringLiteral("/r/Orvanta-1.0-full.pkg")).toString())
                            .arg(content.size())
                            .arg(expected, server.url(QStringLiteral("/r/light.pkg")).toString())
                            .toUtf8();
        server.setRoute(QStringLiteral("/m.json"), manifest);
        QVERIFY(writeFile(package(), content));
        // A state for the first MiB of other bytes, saved for this very file as it is now.
        Sha256State other;
        const QByteArray otherBytes = pseudoRandomBytes(MiB, 8);
        other.update(otherBytes.constData(), otherBytes.size());
        DownloadCheckpoint{package(), {}, DownloadCheckpoint::Hash{*other.save(), *platform::fs::identityAt(package())}}.save();

        SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
        environment.manifestURL = server.url(QStringLiteral("/m.json"));
        SetupViewModel model(environment);
        QCoro::waitFor(model.load());
        model.setSelection(SetupViewModel::PayloadSelection::full);
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        QCOMPARE(model.localPayloadStatus().kind, SetupViewModel::LocalPayloadStatus::complete);
        QCoro::waitFor(model.useLocalPayload());
        if (good) {
            QCOMPARE(model.phase().kind, SetupViewModel::Phase::verified);
            QCOMPARE(readFile(package()), content);
        } else {
            QCOMPARE(model.phase().kind, SetupViewModel::Phase::failed);
            QVERIFY2(model.phase().message.contains(sha256Of(content)), qPrintable(model.phase().message));
            QVERIFY(!QFile::exists(package()));
        }
    }
};

QTEST_GUILESS_MAIN(TestStreamingHasher)
#include "tst_StreamingHasher.moc"
