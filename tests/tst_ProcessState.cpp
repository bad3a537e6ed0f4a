// The process table as the program reads it: state letter and parent of a process, for a name
// made to mislead a reader that splits at the first parenthesis.

#include "ProcessLiveness.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

class TestProcessState : public QObject
{
    Q_OBJECT

private slots:
    void readsStateAndParent()
    {
        using platform::process::processState;
        // A program named like the fields that follow the name: "x) Z 1 (y".
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("x) Z 1 (y"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        QProcess sleeper;
        sleeper.start(program, QStringList{QStringLiteral("600")});
        QVERIFY(sleeper.waitForStarted());
        const auto running = processState(sleeper.processId());
        QVERIFY(running.has_value());
        QCOMPARE(running->parent, qint64(::getpid()));
        QVERIFY(!running->ended());

        sleeper.kill();
        QVERIFY(sleeper.waitForFinished());
        QVERIFY(!processState(sleeper.processId()).has_value());

        // Ended, not yet collected: still in the table, and ended.
        const pid_t zombie = ::fork();
        if (zombie == 0)
            ::_exit(0);
        QVERIFY(zombie > 0);
        QTRY_VERIFY(processState(zombie).has_value() && processState(zombie)->ended());
        QCOMPARE(processState(zombie)->parent, qint64(::getpid()));
        QCOMPARE(::waitpid(zombie, nullptr, 0), zombie);

        QVERIFY(!processState(0).has_value());
        QVERIFY(!processState(-1).has_value());
    }
};

QTEST_GUILESS_MAIN(TestProcessState)
#include "tst_ProcessState.moc"
