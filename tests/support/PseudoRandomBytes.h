#pragma once
// Reproducible incompressible test content: the same seed always gives the same bytes.

#include <QByteArray>
#include <QRandomGenerator>

namespace testsupport {

inline QByteArray pseudoRandomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

} // namespace testsupport
