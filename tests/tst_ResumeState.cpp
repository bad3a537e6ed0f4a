// The download record: its JSON rules, the atomic write, and what start-up accepts from disk.

#include "FileSystem.h"
#include "ResumeState.h"
#include "SetupPaths.h"
#include "TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Builds the record text by hand rather than through save(), so that a row can hold number
// spellings and doubled keys as they stand. The fields are pasted in before the closing brace and
// so have to bring their own leading comma. The destination is the payload file of the same URL,
// which load() accepts, so the verdict on a row rests on its fields.
QByteArray record(const QByteArray& fields)
{
    return "{\"payloadKey\":\"full\",\"url\":\"https://h/x.pkg\",\"destinationPath\":\"" +
           SetupPaths::payloadFile(QUrl(QStringLiteral("https://h/x.pkg"))).toUtf8() + "\"" + fields + "}";
}

// Puts the bytes at the record's place without going through save(). A failing QVERIFY returns
// from this helper alone: the test is marked failed, but its caller runs on.
void writeStateFile(const QByteArray& bytes)
{
    QVERIFY(writeFile(ResumeState::stateURL(), bytes));
}

} // namespace

// The tests work on the real location below the home folder, and init() deletes that folder before
// every test and data row. They therefore need a home of their own; run in a user's home they
// would erase that user's record.
class TestResumeState : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QDir(SetupPaths::applicationSupport()).removeRecursively();
    }

    void locationIsInTheSupportFolder()
    {
        QCOMPARE(QFileInfo(ResumeState::stateURL()).fileName(), QStringLiteral("state.json"));
        QCOMPARE(QFileInfo(ResumeState::stateURL()).path(), SetupPaths::applicationSupport());
        QVERIFY(SetupPaths::applicationSupport().startsWith(QDir::homePath()));
        QVERIFY(SetupPaths::applicationSupport().endsWith(QStringLiteral("/OrvantaSetup")));
    }

    void decodes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        // An invalid QVariant stands for an absent count, which keeps "absent" apart from a count
        // of 0.
        QTest::addColumn<QVariant>("downloaded");

        // Readable rows have to end up with expectedBytes 10, since decodes() compares with that
        // fixed value.
        QTest::addRow("without downloadedBytes") << record(",\"expectedBytes\":10,\"sha256\":\"ab\"") << true << QVariant();
        QTest::addRow("downloadedBytes null") << record(",\"expectedBytes\":10,\"sha256\":\"ab\",\"downloadedBytes\":null")
                                              << true << QVariant();
        QTest::addRow("downloadedBytes 4") << record(",\"expectedBytes\":10,\"sha256\":\"\",\"downloadedBytes\":4")
                                           << true << QVariant(qint64(4));
        QTest::addRow("extra key") << record(",\"expectedBytes\":10,\"sha256\":\"\",\"later\":true") << true << QVariant();
        QTest::addRow("expectedBytes 1.5") << record(",\"expectedBytes\":1.5,\"sha256\":\"\"") << false << QVariant();
        QTest::addRow("expectedBytes string") << record(",\"expectedBytes\":\"10\",\"sha256\":\"\"") << false << QVariant();
        // The number is 2^64, while a qint64 ends at 2^63 - 1.
        QTest::addRow("expectedBytes beyond 64 bits") << record(",\"expectedBytes\":18446744073709551616,\"sha256\":\"\"")
                                                      << false << QVariant();
        // As a double this number rounds to -2^63, which does fit a qint64. A range check made
        // after the conversion would let it through, so the row holds only if the digits
        // themselves are looked at.
        QTest::addRow("expectedBytes just below -2^63")
            << record(",\"expectedBytes\":-9223372036854775809,\"sha256\":\"\"") << false << QVariant();
        QTest::addRow("downloadedBytes just below -2^63")
            << record(",\"expectedBytes\":10,\"sha256\":\"\",\"downloadedBytes\":-9223372036854775809") << false << QVariant();
        // The lowest qint64 is accepted although no download has a negative count: decoding checks
        // the range of the type, not whether the value makes sense.
        QTest::addRow("downloadedBytes -2^63")
            << record(",\"expectedBytes\":10,\"sha256\":\"\",\"downloadedBytes\":-9223372036854775808") << true
            << QVariant(std::numeric_limits<qint64>::min());
        // A zero fraction still makes a whole number. Read through a double it would become 2^63,
        // one more than a qint64 holds, so the exact maximum expected here also shows that no
        // double was in between.
        QTest::addRow("downloadedBytes 2^63 - 1 with a zero fraction")
            << record(",\"expectedBytes\":10,\"sha256\":\"\",\"downloadedBytes\":9223372036854775807.000") << true
            << QVariant(std::numeric_limits<qint64>::max());
        // Just above 2^53 doubles are 2 apart, so 9007199254740993.5 would turn into the whole
        // number 9007199254740994 and its fraction would go unnoticed.
        QTest::addRow("downloadedBytes with a fraction a double loses")
            << record(",\"expectedBytes\":10,\"sha256\":\"\",\"downloadedBytes\":9007199254740993.5") << false << QVariant();
        // With a key given twice the last one counts, digits and all.
        QTest::addRow("bad number, then a good one under the same key")
            << record(",\"expectedBytes\":-9223372036854775809,\"sha256\":\"\",\"expectedBytes\":10") << true << QVariant();
        QTest::addRow("good number, then a bad one under the same key")
            << record(",\"expectedBytes\":10,\"sha256\":\"\",\"expectedBytes\":-9223372036854775809") << false << QVariant();
        QTest::addRow("sha256 missing") << record(",\"expectedBytes\":10") << false << QVariant();
        QTest::addRow("sha256 null") << record(",\"expectedBytes\":10,\"sha256\":null") << false << QVariant();
        QTest::addRow("downloadedBytes string") << record(",\"expectedBytes\":10,\"sha256\":\"\",\"downloadedBytes\":\"4\"")
                                                << false << QVariant();
        // Cutting three characters takes the two quotes of the empty digest and the closing brace,
        // which leaves a key without a value.
        QTest::addRow("truncated") << record(",\"expectedBytes\":10,\"sha256\":\"\"").chopped(3) << false << QVariant();
        // The length is given because the first byte is zero: taken as a C string the array would
        // be empty and would repeat the next row.
        QTest::addRow("not JSON") << QByteArray("\x00\xff garbage", 10) << false << QVariant();
        QTest::addRow("empty file") << QByteArray() << false << QVariant();
    }

    void decodes()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QFETCH(QVariant, downloaded);
        writeStateFile(json);
        const std::optional<ResumeState> state = ResumeState::load();
        QCOMPARE(state.has_value(), readable);
        if (readable) {
            QCOMPARE(state->expectedBytes, qint64(10));
            // Presence is compared before the value, so the optional is dereferenced only when it
            // holds a count.
            QCOMPARE(state->downloadedBytes.has_value(), downloaded.isValid());
            if (downloaded.isValid())
                QCOMPARE(*state->downloadedBytes, downloaded.toLongLong());
        }
        // Reading never changes the file, readable or not.
        QCOMPARE(*platform::fs::readWholeFile(ResumeState::stateURL()), json);
    }

    // What stands at the record's place and is not a plain file of a sane size is unreadable,
    // at once: a FIFO (nobody writes it), a link to an endless device or to a record elsewhere,
    // a folder, a file larger than any record.
    void oddItemsAtTheRecordsPlaceAreUnreadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("FIFO") << QStringLiteral("fifo");
        QTest::addRow("link to /dev/zero") << QStringLiteral("zero");
        QTest::addRow("link to a good record elsewhere") << QStringLiteral("link");
        QTest::addRow("link to a missing file") << QStringLiteral("dangling");
        QTest::addRow("folder") << QStringLiteral("folder");
        QTest::addRow("good record padded past the bound") << QStringLiteral("large");
    }

    void oddItemsAtTheRecordsPlaceAreUnreadable()
    {
        QFETCH(QString, kind);
        // Neither mkfifo nor symlink creates parent folders, and init() has just removed this one.
        QVERIFY(QDir().mkpath(SetupPaths::applicationSupport()));
        const QByteArray state = QFile::encodeName(ResumeState::stateURL());
        const QByteArray good = record(",\"expectedBytes\":10,\"sha256\":\"\"");
        // This lies outside the folder init() deletes, so the file survives into the next row; the
        // kind in its name keeps the rows apart.
        const QString elsewhere = QDir::homePath() + QStringLiteral("/elsewhere-%1.json").arg(kind);
        if (kind == u"fifo") {
            QCOMPARE(::mkfifo(state.constData(), 0600), 0);
        } else if (kind == u"zero") {
            QCOMPARE(::symlink("/dev/zero", state.constData()), 0);
        } else if (kind == u"link" || kind == u"dangling") {
            if (kind == u"link")
                QVERIFY(writeFile(elsewhere, good));
            QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), state.constData()), 0);
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(ResumeState::stateURL()));
        } else {
            // White space after the object is valid JSON, so the 8 MiB of blanks leave the size as
            // the one thing wrong with this record.
            writeStateFile(good + QByteArray(8 * 1024 * 1024, ' '));
        }

        // Reading happens on another thread, so that a reader that would wait for ever cannot
        // take the test with it: after a while the test opens the FIFO's other end to free it.
        auto reading = QtConcurrent::run([] { return ResumeState::load(); });
        if (!reading.isFinished() && kind == u"fifo") {
            // The FIFO row alone gets a time limit, checked every 10 ms. The other rows go
            // straight to result(), which blocks until load() has returned.
            QDeadlineTimer deadline(5000);
            while (!reading.isFinished() && !deadline.hasExpired())
                QThread::msleep(10);
            if (!reading.isFinished()) {
                // With O_NONBLOCK this open succeeds at once if a reader holds the other end and
                // fails otherwise, so the test cannot get stuck here itself. Opening and closing
                // gives the waiting reader its end of file, and its thread can finish.
                const int writer = ::open(state.constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
                QFAIL("reading a FIFO at the record's place waits for a writer");
            }
        }
        QVERIFY(!reading.result().has_value());

        // Saving replaces whatever stood there (a folder excepted) and writes nothing elsewhere.
        ResumeState{QStringLiteral("full"), {}, SetupPaths::payloadFile(QUrl(QStringLiteral("https://h/x.pkg"))), 10, {}, {}}.save();
        if (kind != u"folder") {
            // isFile() follows links, so a link to a plain file would pass it too; isSymLink() is
            // what shows that the link itself was replaced.
            QVERIFY(QFileInfo(ResumeState::stateURL()).isFile() && !QFileInfo(ResumeState::stateURL()).isSymLink());
            QVERIFY(ResumeState::load().has_value());
        }
        // Unchanged bytes at the link's target show that save() did not write through the link.
        if (kind == u"link")
            QCOMPARE(readFile(elsewhere), good);
        if (kind == u"dangling")
            QVERIFY(!QFileInfo::exists(elsewhere));
    }

    void refusesARecordPointingOutsideThePayloadsFolder_data()
    {
        QTest::addColumn<QString>("destination");
        const QString payloads = SetupPaths::payloadsFolder();
        QTest::addRow("home folder") << QDir::homePath();
        QTest::addRow("the payloads folder itself") << payloads;
        // This path begins with the payloads folder and leaves it through "..", so comparing the
        // beginnings of the paths is not enough to refuse it.
        QTest::addRow("climbs out") << payloads + QStringLiteral("/../state.json");
        // Being somewhere below the folder does not suffice either: the file has to lie directly
        // in it.
        QTest::addRow("nested deeper") << payloads + QStringLiteral("/a/b.pkg");
        QTest::addRow("relative") << QStringLiteral("payloads/x.pkg");
        QTest::addRow("empty") << QString();
    }

    void refusesARecordPointingOutsideThePayloadsFolder()
    {
        QFETCH(QString, destination);
        ResumeState state{QStringLiteral("full"), QStringLiteral("https://h/x.pkg"), destination, 10, {}, {}};
        state.save();
        // save() writes the record without judging its destination. Without this check the test
        // would also pass if nothing had been written, because load() finds no record then either.
        QVERIFY(QFileInfo::exists(ResumeState::stateURL()));
        QVERIFY(!ResumeState::load().has_value());
    }

    void writesCompactJsonAndLeavesOutAbsentDownloadedBytes()
    {
        // The size needs more than 32 bits, and the URL has a space and a query; both have to come
        // back unchanged for the comparison of whole records below.
        ResumeState state{QStringLiteral("custom"), QStringLiteral("https://h/a b/x.pkg?q=1"),
                          SetupPaths::payloadFile(QUrl(QStringLiteral("https://h/x.pkg"))), 42811488027LL,
                          QStringLiteral("AB"), std::nullopt};
        state.save(); // creates the missing support folder
        const QByteArray bytes = *platform::fs::readWholeFile(ResumeState::stateURL());
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(!bytes.contains("downloadedBytes"));
        QCOMPARE(ResumeState::load(), std::optional<ResumeState>(state));

        state.downloadedBytes = 7;
        state.save();
        const QJsonObject object = QJsonDocument::fromJson(*platform::fs::readWholeFile(ResumeState::stateURL())).object();
        QCOMPARE(object.value(QStringLiteral("downloadedBytes")).toInteger(), 7);
        QCOMPARE(object.value(QStringLiteral("expectedBytes")).toInteger(), 42811488027LL);
        QCOMPARE(ResumeState::load(), std::optional<ResumeState>(state));
    }

    void saveDropsUnknownKeysAndReplacesAtomically()
    {
        writeStateFile(record(",\"expectedBytes\":10,\"sha256\":\"\",\"later\":true"));
        const auto state = ResumeState::load();
        QVERIFY(state.has_value());
        state->save();
        QVERIFY(!platform::fs::readWholeFile(ResumeState::stateURL())->contains("later"));
        // Nothing but the record itself is left in the folder (no temporary file).
        QCOMPARE(QDir(SetupPaths::applicationSupport()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("state.json")});
    }

    // Both calls return nothing, so the checks look at what is on disk afterwards.
    void saveAndClearIgnoreFailures()
    {
        // A file where the support folder should be: save cannot write, and says nothing.
        QDir().mkpath(QFileInfo(SetupPaths::applicationSupport()).path());
        QFile blocker(SetupPaths::applicationSupport());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ResumeState{QStringLiteral("full"), {}, {}, 1, {}, {}}.save();
        QVERIFY(QFileInfo(SetupPaths::applicationSupport()).isFile());
        QVERIFY(!ResumeState::load().has_value());
        ResumeState::clear();
        // The file has to go: as long as it stands there, no save can create the support folder.
        QVERIFY(blocker.remove());
        ResumeState::clear(); // nothing there at all
        QVERIFY(!QFileInfo::exists(ResumeState::stateURL()));
    }
};

QTEST_GUILESS_MAIN(TestResumeState)
#include "tst_ResumeState.moc"
