// The machine profile's decision between the Full and the Light package, its reason sentence,
// and the two-question free-space probe.

#include "ManifestLoader.h"
#include "SetupViewModel.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using Selection = SetupViewModel::PayloadSelection;
using Profile = SetupViewModel::SystemProfile;

namespace {
// All sizes in the tables are binary gigabytes of 2^30 bytes, and the sentences under test print
// figures in that unit.
constexpr qint64 GiB = 1073741824LL;
}

// The tests call static functions of SetupViewModel with made-up figures, so no view model is
// built. Only the last test asks the real volume.
class TestRecommendation : public QObject
{
    Q_OBJECT

private slots:
    void decisionAndReason_data()
    {
        QTest::addColumn<qint64>("ram");
        QTest::addColumn<qint64>("disk");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("reason");

        // The limit is computed from the fallback manifest's own size, so the boundary rows stay
        // on the boundary if that size changes. The sentences below are literal text, though, and
        // hold only while the size plus 5 GB rounds to 45.
        const qint64 fallbackFull = ManifestLoader::fallback().full.sizeBytes;
        const qint64 fullPlusFive = fallbackFull + 5 * GiB;
        QTest::addRow("32 GB exactly, disk exactly full + 5") << 32 * GiB << fullPlusFive << int(Selection::full)
            << "This Mac has 32 GB memory and 45 GB free disk space, so the Full installer is recommended.";
        // Both limits are inclusive in the row above, and here a single missing byte turns the
        // answer. Free and needed space both round to 45, so the sentence shows two equal figures
        // although the bytes differ.
        QTest::addRow("one byte of disk short") << 32 * GiB << fullPlusFive - 1 << int(Selection::light)
            << "This Mac has only 45 GB free disk space (Full needs about 45 GB). The Light installer is recommended.";
        // 31.99 GB prints as 32, yet it is below the limit: the decision compares bytes, never the
        // rounded figure.
        QTest::addRow("31.99 GB memory, huge disk") << qint64(31.99 * GiB) << 4000 * GiB << int(Selection::light)
            << "This Mac has 32 GB memory. The Light installer is recommended; you can add an online or local "
               "model source after installing.";
        QTest::addRow("64 GB, 44 GB free") << 64 * GiB << 44 * GiB << int(Selection::light)
            << "This Mac has only 44 GB free disk space (Full needs about 45 GB). The Light installer is recommended.";
        QTest::addRow("64 GB, 200 GB free") << 64 * GiB << 200 * GiB << int(Selection::full)
            << "This Mac has 64 GB memory and 200 GB free disk space, so the Full installer is recommended.";
        // Memory and disk both fall short here, and only the memory sentence appears.
        QTest::addRow("16 GB memory, 30 GB free: memory text first") << 16 * GiB << 30 * GiB << int(Selection::light)
            << "This Mac has 16 GB memory. The Light installer is recommended; you can add an online or local "
               "model source after installing.";
        QTest::addRow("free space unknown (0)") << 64 * GiB << qint64(0) << int(Selection::light)
            << "This Mac has only 0 GB free disk space (Full needs about 45 GB). The Light installer is recommended.";
        // 64.5 and 200.5 are exact in binary, so these are true halves. Rounding to the nearest
        // even number would print 64 and 200 instead of 65 and 201.
        QTest::addRow("half a GB rounds away from zero") << qint64(64.5 * GiB) << qint64(200.5 * GiB)
            << int(Selection::full)
            << "This Mac has 65 GB memory and 201 GB free disk space, so the Full installer is recommended.";
        QTest::addRow("just under a half rounds down") << qint64(64.49 * GiB) << 200 * GiB << int(Selection::full)
            << "This Mac has 64 GB memory and 200 GB free disk space, so the Full installer is recommended.";
    }

    void decisionAndReason()
    {
        QFETCH(qint64, ram);
        QFETCH(qint64, disk);
        QFETCH(int, expected);
        QFETCH(QString, reason);
        const std::optional<Profile> profile = Profile{ram, disk};
        const PayloadManifest& manifest = ManifestLoader::fallback();
        const Selection chosen = SetupViewModel::recommendation(profile, manifest);
        QCOMPARE(int(chosen.kind), expected);
        QCOMPARE(SetupViewModel::recommendationReason(profile, chosen, manifest, platform::PlatformWords::macOS()), reason);
        // A Linux build names the computer; the sentence is otherwise the same.
        QString onLinux = reason;
        onLinux.replace(QStringLiteral("This Mac "), QStringLiteral("This computer "));
        QCOMPARE(SetupViewModel::recommendationReason(profile, chosen, manifest, platform::PlatformWords::linuxDesktop()),
                 onLinux);
        // Called without words for the platform, the function must give the same sentence as with
        // the Linux words.
        QCOMPARE(SetupViewModel::recommendationReason(profile, chosen, manifest), onLinux);
    }

    void withoutProfileLightAndNoFigures()
    {
        const PayloadManifest& manifest = ManifestLoader::fallback();
        const Selection chosen = SetupViewModel::recommendation(std::nullopt, manifest);
        QCOMPARE(chosen, Selection(Selection::light));
        QCOMPARE(SetupViewModel::recommendationReason(std::nullopt, chosen, manifest),
                 QStringLiteral("Could not read system info."));
    }

    void fullThresholdFollowsTheManifest()
    {
        // This is a copy, so changing the size leaves the shared fallback manifest as it is for
        // the other tests.
        PayloadManifest small = ManifestLoader::fallback();
        small.full.sizeBytes = 10 * GiB; // needs 15 GB free
        const std::optional<Profile> profile = Profile{32 * GiB, 15 * GiB};
        QCOMPARE(SetupViewModel::recommendation(profile, small), Selection(Selection::full));
        // The need is now one byte above 15 GB while exactly 15 GB are free, so Full drops out.
        // Both figures still print as 15.
        small.full.sizeBytes += 1;
        QCOMPARE(SetupViewModel::recommendation(profile, small), Selection(Selection::light));
        QCOMPARE(SetupViewModel::recommendationReason(profile, Selection::light, small, platform::PlatformWords::macOS()),
                 QStringLiteral("This Mac has only 15 GB free disk space (Full needs about 15 GB). The Light "
                                "installer is recommended."));
    }

    void freeSpaceAsksTwoQuestionsInOrder_data()
    {
        QTest::addColumn<QVariant>("important");
        QTest::addColumn<QVariant>("plain");
        QTest::addColumn<QVariant>("expected");
        // How often the second question may be asked: 0 when the first answer is positive,
        // otherwise 1. An invalid QVariant in the other columns stands for no answer.
        QTest::addColumn<int>("plainAsked");

        QTest::addRow("important answer used") << QVariant(qint64(500)) << QVariant(qint64(7)) << QVariant(qint64(500)) << 0;
        QTest::addRow("important 0, plain positive") << QVariant(qint64(0)) << QVariant(qint64(7)) << QVariant(qint64(7)) << 1;
        QTest::addRow("important fails, plain positive") << QVariant() << QVariant(qint64(7)) << QVariant(qint64(7)) << 1;
        // Zero and negative figures count as no answer from either question, so the result is
        // empty rather than 0.
        QTest::addRow("important negative, plain 0") << QVariant(qint64(-1)) << QVariant(qint64(0)) << QVariant() << 1;
        QTest::addRow("both fail") << QVariant() << QVariant() << QVariant() << 1;
    }

    void freeSpaceAsksTwoQuestionsInOrder()
    {
        QFETCH(QVariant, important);
        QFETCH(QVariant, plain);
        QFETCH(QVariant, expected);
        QFETCH(int, plainAsked);
        QTemporaryDir dir;
        // Neither "a" nor "a/b" exists yet, which makes the folder check in the first callback
        // meaningful.
        const QString place = dir.filePath(QStringLiteral("a/b/package.pkg"));
        int asked = 0;
        auto answer = [](const QVariant& v) { return v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt; };
        // The folder check sits in a lambda of its own because a failing QVERIFY does a bare
        // return, which a callback that returns a value cannot contain. The callback therefore
        // still answers after a failed check.
        const SetupViewModel::VolumeQueries volume{
            [&](const QString& path) {
                // The probe creates the folder before it asks.
                [&] { QVERIFY(QFileInfo(path).isDir()); }();
                return answer(important);
            },
            [&](const QString&) {
                ++asked;
                return answer(plain);
            },
        };
        const std::optional<qint64> result = SetupViewModel::availableBytes(place, volume);
        // Presence is compared first, so the dereference below is reached only when a value
        // exists.
        QCOMPARE(result.has_value(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(*result, expected.toLongLong());
        QCOMPARE(asked, plainAsked);
    }

    void realVolumeAnswersForAFilePathBlockedByAFile()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto volume = SetupViewModel::defaultEnvironment().volume;
        // Something already stands at the place: the folder cannot be made, the question is still answered.
        const std::optional<qint64> result = SetupViewModel::availableBytes(blocker.fileName(), volume);
        QVERIFY(result.has_value());
        QVERIFY(*result > 0);
        // The probe must not clear the way for its folder by removing what stands there.
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }
};

QTEST_GUILESS_MAIN(TestRecommendation)
#include "tst_Recommendation.moc"
