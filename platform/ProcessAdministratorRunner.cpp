#include "ProcessAdministratorRunner.h"

#include <QFileInfo>
#include <QProcess>

namespace platform {

ProcessAdministratorRunner::ProcessAdministratorRunner(QString program, ArgumentsFor arguments,
                                                       Interpretation interpret)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_interpret(std::move(interpret))
{
}

AdministratorRunner::Result ProcessAdministratorRunner::run(const QString& shellCommand) const
{
    // QProcess reports a missing program only after its start time-out; say so at once instead.
    const QFileInfo program(m_program);
    if (!program.isFile() || !program.isExecutable())
        return std::unexpected(Failure{Failure::couldNotStart, 0,
                                       QStringLiteral("“%1” is not an executable program.").arg(m_program)});

    QProcess process;
    process.setProgram(m_program);
    process.setArguments(m_arguments(shellCommand));
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return std::unexpected(Failure{Failure::couldNotStart, 0, process.errorString()});
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return std::unexpected(Failure{Failure::couldNotStart, 0, process.errorString()});

    return m_interpret(Exit{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()});
}

} // namespace platform
