#include "InstallerLogLines.h"

#include "Utf8Text.h"

namespace {

// The length of the line break that starts at `at`, or 0. U+0085, U+2028 and U+2029 take two and
// three bytes; UTF-8 never repeats these sequences inside another character.
qsizetype lineBreakAt(QByteArrayView bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? quint8(bytes[i]) : quint8(0); };
    switch (byte(at)) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        return 1;
    case 0xC2:
        return byte(at + 1) == 0x85 ? 2 : 0;
    case 0xE2:
        return byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9) ? 3 : 0;
    default:
        return 0;
    }
}

// How many bytes at the end of `bytes` begin a character that more bytes would complete: a lead
// byte followed by fewer continuation bytes than it announces. 0 when the end is whole (or is
// not valid UTF-8 anyway, which no further byte can mend).
qsizetype unfinishedCharacterAtEnd(QByteArrayView bytes)
{
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const quint8 byte = quint8(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead lies further back
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back && byte >= 0xC2 && byte <= 0xF4 ? back : 0;
    }
    return 0;
}

void handOn(QByteArrayView line, QStringList& lines)
{
    if (const auto text = platform::utf8::decoded(line)) {
        const QString trimmed = text->trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
}

} // namespace

QStringList InstallerLogLines::take(QByteArrayView piece)
{
    QByteArray bytes = m_heldCharacter + piece.toByteArray();
    const qsizetype held = unfinishedCharacterAtEnd(bytes);
    m_heldCharacter = bytes.right(held);
    bytes.chop(held);

    QStringList lines;
    qsizetype lineStart = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        if (const qsizetype breakLength = lineBreakAt(bytes, at)) {
            handOn(QByteArrayView(bytes).sliced(lineStart, at - lineStart), lines);
            at += breakLength;
            lineStart = at;
        } else {
            ++at;
        }
    }
    handOn(QByteArrayView(bytes).sliced(lineStart), lines);
    return lines;
}
