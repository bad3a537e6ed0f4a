#pragma once
// Whole-file reads and writes for tests: fixtures in, results out.

#include <QByteArray>
#include <QString>

namespace testsupport {

// Writes `bytes` as the whole file, creating missing folders; false when anything fails.
bool writeFile(const QString& path, const QByteArray& bytes);
// The whole file; empty when it is missing or unreadable.
QByteArray readFile(const QString& path);

} // namespace testsupport
