// The installer's log arrives in pieces cut anywhere. Properties: no line holds a line break or is
// empty; a valid log read whole yields exactly its own lines; however a valid log is cut, no
// character other than white space and line breaks is lost; and bad bytes before a line break
// never cost a line after it (the exit marker, say).
#include "FuzzCheck.h"
#include "InstallerLogLines.h"

namespace {

QString withoutSpaces(const QString& text)
{
    QString kept;
    for (const QChar c : text)
        if (!c.isSpace() && !isLineBreak(c))
            kept.append(c);
    return kept;
}

QStringList linesOf(QByteArrayView log)
{
    return InstallerLogLines().take(log);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first bytes choose where the log is cut; the rest is the log.
    const QByteArray input = fuzzBytes(data, size);
    const qsizetype cutCount = input.isEmpty() ? 0 : quint8(input[0]) % 9;
    const QByteArray cutBytes = input.mid(1, cutCount);
    const QByteArray log = input.mid(1 + cutCount);

    const QStringList whole = linesOf(log);
    for (const QString& line : whole) {
        FUZZ_CHECK(!line.isEmpty() && line == line.trimmed());
        FUZZ_CHECK(std::none_of(line.begin(), line.end(), isLineBreak));
    }

    InstallerLogLines pieces;
    QStringList cut;
    qsizetype at = 0;
    for (const char step : cutBytes) {
        const qsizetype length = qMin<qsizetype>(log.size() - at, quint8(step));
        cut += pieces.take(QByteArrayView(log).sliced(at, length));
        at += length;
    }
    cut += pieces.take(QByteArrayView(log).sliced(at));

    // Bad bytes stay on their own side of a line break.
    const qsizetype middle = cutBytes.isEmpty() ? log.size() / 2 : quint8(cutBytes[0]) % (log.size() + 1);
    FUZZ_CHECK(linesOf(log.left(middle) + '\n' + log.mid(middle)) ==
               linesOf(log.left(middle) + '\n') + linesOf(log.mid(middle)));

    const QString text = QString::fromUtf8(log);
    if (text.toUtf8() != log)
        return 0;
    FUZZ_CHECK(withoutSpaces(cut.join(QString())) == withoutSpaces(text));
    QStringList reference;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        if (const QString line = text.mid(start, i - start).trimmed(); !line.isEmpty())
            reference.append(line);
        start = i + 1;
    }
    FUZZ_CHECK(whole == reference);
    return 0;
}
