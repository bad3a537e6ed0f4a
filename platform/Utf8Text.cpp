#include "Utf8Text.h"

#include <QStringDecoder>

namespace platform::utf8 {

std::optional<QString> decoded(QByteArrayView bytes)
{
    // Stateless: an unfinished character at the end is an error here, not a remainder kept for a
    // next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace platform::utf8
