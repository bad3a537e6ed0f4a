#include "AdministratorRunner.h"

#include <QStringDecoder>

namespace platform {

namespace {

QString decodedTrimmed(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.trimmed();
}

} // namespace

QString AdministratorRunner::Exit::outputText() const
{
    return decodedTrimmed(standardOutput);
}

QString AdministratorRunner::Exit::errorText() const
{
    return decodedTrimmed(standardError);
}

} // namespace platform
