/*
 * Runs one program to its end and turns the outcome into a result, leaving what to start and how
 * to read the exit to functions given at construction. Failures to start and crashes are settled
 * here, so the interpretation only sees normal exits. Each run uses its own local process object
 * and blocks the calling thread until the child ends.
 */
#include "ProcessAdministratorRunner.h"

#include <QFileInfo>
#include <QProcess>

namespace platform {

ProcessAdministratorRunner::ProcessAdministratorRunner(InvocationFor invocation, Interpretation interpret,
                                                       NoticeFor notice)
    : m_invocation(std::move(invocation)), m_interpret(std::move(interpret)), m_notice(std::move(notice))
{
}

AdministratorRunner::Result ProcessAdministratorRunner::run(const QString& program, const QStringList& arguments) const
{
    const Invocation invocation = m_invocation(program, arguments);
    // QProcess reports a missing program only after its start time-out; say so at once instead.
    const QFileInfo prompt(invocation.program);
    if (!prompt.isFile() || !prompt.isExecutable())
        return std::unexpected(Failure{Failure::couldNotStart, 0,
                                       QStringLiteral("“%1” is not an executable program.").arg(invocation.program)});

    QProcess process;
    process.setProgram(invocation.program);
    process.setArguments(invocation.arguments);
    // A child that reads its input gets end-of-file at once instead of waiting for it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return std::unexpected(Failure{Failure::couldNotStart, 0, process.errorString()});
    process.waitForFinished(-1);
    // Checked before exitCode(), which is meaningful only after a normal exit.
    if (process.exitStatus() != QProcess::NormalExit)
        return std::unexpected(Failure{Failure::crashed, 0, prompt.fileName()});

    return m_interpret(Exit{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()});
}

QString ProcessAdministratorRunner::notice(const QString& program) const
{
    // Only the notice function may be left empty; run() calls the other two unchecked.
    return m_notice ? m_notice(program) : QString();
}

} // namespace platform
