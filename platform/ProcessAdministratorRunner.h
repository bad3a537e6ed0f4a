#pragma once
// An AdministratorRunner that hands the program to a prompt program (pkexec, osascript) or starts
// it directly, and reads the outcome from the exit. The platform's runner is one of these; tests
// build others around stand-in prompt programs.

#include "AdministratorRunner.h"

#include <functional>

namespace platform {

class ProcessAdministratorRunner : public AdministratorRunner
{
public:
    // What is started for `program` with `arguments`: the prompt program and its arguments.
    struct Invocation
    {
        QString program;
        QStringList arguments;
    };
    using InvocationFor = std::function<Invocation(const QString& program, const QStringList& arguments)>;
    using Interpretation = std::function<Result(const Exit&)>;
    using NoticeFor = std::function<QString(const QString& program)>;

    ProcessAdministratorRunner(InvocationFor invocation, Interpretation interpret, NoticeFor notice = {});

    // Starts the invocation with no standard input, waits without a time-out (the user may take
    // long to answer), and interprets its exit. A prompt program that cannot be started is
    // couldNotStart; one that a signal ends is crashed.
    Result run(const QString& program, const QStringList& arguments) const override;
    QString notice(const QString& program) const override;

private:
    InvocationFor m_invocation;
    Interpretation m_interpret;
    NoticeFor m_notice;
};

} // namespace platform
