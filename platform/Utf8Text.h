#pragma once
// The one rule for text that a child process wrote (the installer's log, a prompt program's
// output, curl's error text): a piece of bytes is taken only when all of it is valid UTF-8. A
// piece that ends inside a multi-byte character is not valid either; nothing of it is kept,
// rather than its head decoded and its tail silently lost. Safe on any thread.

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace platform::utf8 {

// The text, or nothing when the bytes are not valid UTF-8 from first to last.
std::optional<QString> decoded(QByteArrayView bytes);

} // namespace platform::utf8
