#pragma once
// How QCOMPARE prints a phase of the setup model when two differ: its case and its message.

#include "SetupViewModel.h"

#include <QString>
#include <cstring>

inline char* toString(const SetupViewModel::Phase& phase)
{
    return qstrdup(QStringLiteral("Phase(%1, \"%2\")").arg(int(phase.kind)).arg(phase.message).toUtf8().constData());
}
