// Sizes shown to the user: decimal units, unit after the number, one helper for every screen.

#include "ByteFormatter.h"

#include <QTest>

#include <cmath>
#include <limits>

// Checks the exact text that ByteFormatter gives for sizes, speeds, remaining times and clock
// counts. Qt Test pairs a slot with the one of the same name ending in _data and runs it once per
// row, so the rows hold the cases and the test bodies only fetch and compare. The column names and
// types in a _data slot must match the QFETCH lines of its partner, or the test aborts at run
// time.
class TestByteFormatter : public QObject
{
    Q_OBJECT

private slots:
    void formats_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");

        QTest::addRow("zero") << qint64(0) << "Zero KB";
        QTest::addRow("one byte") << qint64(1) << "1 byte";
        QTest::addRow("bytes") << qint64(999) << "999 bytes";
        QTest::addRow("decimal kilobyte") << qint64(1000) << "1 KB";
        QTest::addRow("not binary") << qint64(1024) << "1 KB";
        QTest::addRow("kilobytes round") << qint64(999499) << "999 KB";
        // 999.999 KB would round to 1000 KB at no decimals, so the text moves up a unit.
        QTest::addRow("carries into MB") << qint64(999999) << "1 MB";
        QTest::addRow("megabytes one decimal") << qint64(12345678) << "12.3 MB";
        QTest::addRow("trailing zero dropped") << qint64(5000000) << "5 MB";
        QTest::addRow("full package") << qint64(42811488027LL) << "42.81 GB";
        QTest::addRow("light package") << qint64(16451827836LL) << "16.45 GB";
        QTest::addRow("1 GiB") << qint64(1073741824LL) << "1.07 GB";
        // The same carry at two decimals: 999.996 GB rounds to 1000.00 and becomes 1 TB.
        QTest::addRow("carries into TB") << qint64(999996000000LL) << "1 TB";
        QTest::addRow("negative") << qint64(-2000) << "-2 KB";
        QTest::addRow("largest count") << std::numeric_limits<qint64>::max() << "9223.37 PB";
        // The magnitude of this value does not fit in qint64, so plainly negating it would
        // overflow.
        QTest::addRow("most negative count") << std::numeric_limits<qint64>::min() << "-9223.37 PB";
    }

    void formats()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ByteFormatter::size(bytes), text);
    }

    void speed_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << 0.0 << "Zero KB/s";
        // Rounding would reach 1000 and print 1 KB/s; the fraction is dropped first.
        QTest::addRow("truncated, not rounded") << 999.9 << "999 bytes/s";
        QTest::addRow("megabytes") << 48200000.0 << "48.2 MB/s";
        // Converting such a double to qint64 is undefined in C++, so the rate has to be capped
        // first; the text equals that of the largest size.
        QTest::addRow("beyond 64 bits saturates") << 1e30 << "9223.37 PB/s";
        QTest::addRow("infinite saturates") << std::numeric_limits<double>::infinity() << "9223.37 PB/s";
        QTest::addRow("not a number reads zero") << std::nan("") << "Zero KB/s";
    }

    void speed()
    {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(ByteFormatter::speed(rate), text);
    }

    void eta_data()
    {
        QTest::addColumn<std::optional<double>>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("absent") << std::optional<double>() << "—";
        QTest::addRow("zero") << std::optional<double>(0) << "—";
        QTest::addRow("negative") << std::optional<double>(-3) << "—";
        QTest::addRow("infinite") << std::optional<double>(std::numeric_limits<double>::infinity()) << "—";
        QTest::addRow("not a number") << std::optional<double>(std::nan("")) << "—";
        // Any dash is for absent, non-finite or non-positive times; half a second is positive, so
        // it truncates to a clock of zero.
        QTest::addRow("half a second") << std::optional<double>(0.5) << "00:00";
        QTest::addRow("59.9") << std::optional<double>(59.9) << "00:59";
        QTest::addRow("61") << std::optional<double>(61) << "01:01";
        QTest::addRow("3599.99") << std::optional<double>(3599.99) << "59:59";
        QTest::addRow("an hour") << std::optional<double>(3600) << "1:00:00";
        QTest::addRow("ten hours") << std::optional<double>(36000) << "10:00:00";
        // Hours run on without days: 90061 = 25 * 3600 + 1 * 60 + 1.
        QTest::addRow("past a day") << std::optional<double>(90061) << "25:01:01";
        // Capped at the largest qint64, 9223372036854775807 seconds, which leaves 1807 seconds
        // after the whole hours: 30:07.
        QTest::addRow("enormous saturates") << std::optional<double>(1e300) << "2562047788015215:30:07";
    }

    void eta()
    {
        QFETCH(std::optional<double>, seconds);
        QFETCH(QString, text);
        QCOMPARE(ByteFormatter::eta(seconds), text);
    }

    // The eta rows show a dash for zero and negative times, so these inputs are given to clock
    // directly.
    void clockOfANegativeCountReadsZero()
    {
        QCOMPARE(ByteFormatter::clock(-5), QStringLiteral("00:00"));
        QCOMPARE(ByteFormatter::clock(0), QStringLiteral("00:00"));
    }
};

QTEST_GUILESS_MAIN(TestByteFormatter)
#include "tst_ByteFormatter.moc"
