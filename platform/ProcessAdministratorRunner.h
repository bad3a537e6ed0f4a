#pragma once
// An AdministratorRunner that hands the command to a prompt program (pkexec, osascript, or the
// shell itself) and reads the outcome from its exit. The platform's runner is one of these; tests
// build others around stand-in prompt programs.

#include "AdministratorRunner.h"

#include <QStringList>
#include <functional>

namespace platform {

class ProcessAdministratorRunner : public AdministratorRunner
{
public:
    using ArgumentsFor = std::function<QStringList(const QString& shellCommand)>;
    using Interpretation = std::function<Result(const Exit&)>;

    ProcessAdministratorRunner(QString program, ArgumentsFor arguments, Interpretation interpret);

    // Starts the program with no standard input, waits without a time-out (the user may take
    // long to answer), and interprets its exit. A program that cannot be started or that crashes
    // is couldNotStart.
    Result run(const QString& shellCommand) const override;

private:
    QString m_program;
    ArgumentsFor m_arguments;
    Interpretation m_interpret;
};

} // namespace platform
