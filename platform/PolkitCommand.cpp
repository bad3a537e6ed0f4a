#include "PolkitCommand.h"

namespace platform::polkit {

namespace {
constexpr int pkexecDismissedStatus = 126;
} // namespace

QStringList pkexecArguments(const QString& shellCommand)
{
    QStringList arguments{QString::fromLatin1(shellProgram), QStringLiteral("-c"), shellCommand};
    return arguments;
}

QStringList shellArguments(const QString& shellCommand)
{
    QStringList arguments{QStringLiteral("-c"), shellCommand};
    return arguments;
}

AdministratorRunner::Result interpretShellExit(const AdministratorRunner::Exit& exit)
{
    if (exit.status == 0)
        return exit.outputText();
    return std::unexpected(
        AdministratorRunner::Failure{AdministratorRunner::Failure::failed, exit.status, exit.errorText()});
}

AdministratorRunner::Result interpretPkexecExit(const AdministratorRunner::Exit& exit)
{
    if (exit.status == pkexecDismissedStatus)
        return std::unexpected(AdministratorRunner::Failure{AdministratorRunner::Failure::cancelled, 0, {}});
    return interpretShellExit(exit);
}

} // namespace platform::polkit
