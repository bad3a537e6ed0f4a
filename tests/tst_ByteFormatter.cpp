// Sizes shown to the user: decimal units, unit after the number, one helper for every screen.

#include "ByteFormatter.h"

#include <QTest>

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
        QTest::addRow("carries into MB") << qint64(999999) << "1 MB";
        QTest::addRow("megabytes one decimal") << qint64(12345678) << "12.3 MB";
        QTest::addRow("trailing zero dropped") << qint64(5000000) << "5 MB";
        QTest::addRow("full package") << qint64(42811488027LL) << "42.81 GB";
        QTest::addRow("light package") << qint64(16451827836LL) << "16.45 GB";
        QTest::addRow("1 GiB") << qint64(1073741824LL) << "1.07 GB";
        QTest::addRow("carries into TB") << qint64(999996000000LL) << "1 TB";
        QTest::addRow("negative") << qint64(-2000) << "-2 KB";
    }

    void formats()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ByteFormatter::size(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestByteFormatter)
#include "tst_ByteFormatter.moc"
