/*
 * Decodes a finished program's captured bytes for the outcome rules, which cannot tell undecodable
 * output from none.
 */
#include "AdministratorRunner.h"

#include "Utf8Text.h"

namespace platform {

QString AdministratorRunner::Exit::outputText() const
{
    return utf8::decoded(standardOutput).value_or(QString()).trimmed();
}

QString AdministratorRunner::Exit::errorText() const
{
    return utf8::decoded(standardError).value_or(QString()).trimmed();
}

} // namespace platform
