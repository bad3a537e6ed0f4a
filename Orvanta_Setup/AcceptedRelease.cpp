/*
 * Keeps the highest accepted release version in a small text file and lets it move only upward.
 * The check in parts guards what is read, written and compared, so text that is not dotted decimal
 * neither enters the file nor leaves load. To raise the version, remember loads the stored one,
 * orders the two with compareVersions and writes only when the new one is greater.
 */
#include "AcceptedRelease.h"

#include "FileSystem.h"
#include "SetupPaths.h"

#include <QDir>
#include <QList>

namespace AcceptedRelease {

namespace {

// A version is a few characters; the file holds nothing else.
constexpr qint64 maximumFileBytes = 256;

// The parts of a dotted decimal version, or nothing.
std::optional<QList<QStringView>> parts(QStringView version)
{
    QList<QStringView> result;
    for (QStringView part : version.split(u'.')) {
        // An empty string splits into one empty part, so this also refuses "", as well as "1..2"
        // and "1.".
        if (part.isEmpty())
            return std::nullopt;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        result.append(part);
    }
    return result;
}

// Compares digit strings by value without converting them, so no part is too long to compare.
std::strong_ordering compareNumbers(QStringView left, QStringView right)
{
    // One digit stays, so "000" becomes "0" and equals any other zero.
    while (left.size() > 1 && left.front() == u'0')
        left = left.mid(1);
    while (right.size() > 1 && right.front() == u'0')
        right = right.mid(1);
    // Without leading zeros the longer number is the larger: "10" beats "9" by length, before any
    // digit is compared.
    if (left.size() != right.size())
        return left.size() <=> right.size();
    const int order = left.compare(right);
    return order <=> 0;
}

} // namespace

QString fileURL()
{
    return QDir(SetupPaths::applicationSupport()).filePath(QStringLiteral("accepted-release"));
}

std::optional<QString> load()
{
    const auto content = platform::fs::readWholeFile(fileURL(), maximumFileBytes);
    if (!content)
        return std::nullopt;
    const QString version = QString::fromLatin1(content->trimmed());
    if (!parts(version))
        return std::nullopt;
    return version;
}

void remember(const QString& version)
{
    if (!parts(version))
        return;
    // With no usable stored version the new one is written whatever it is.
    if (const auto known = load(); known && compareVersions(version, *known) != std::strong_ordering::greater)
        return;
    (void)platform::fs::createFolder(SetupPaths::applicationSupport());
    (void)platform::fs::writeFileAtomically(fileURL(), version.toLatin1() + '\n');
}

std::optional<std::strong_ordering> compareVersions(QStringView left, QStringView right)
{
    const auto leftParts = parts(left);
    const auto rightParts = parts(right);
    if (!leftParts || !rightParts)
        return std::nullopt;
    const qsizetype count = std::max(leftParts->size(), rightParts->size());
    for (qsizetype i = 0; i < count; ++i) {
        const QStringView a = i < leftParts->size() ? leftParts->at(i) : QStringView(u"0");
        const QStringView b = i < rightParts->size() ? rightParts->at(i) : QStringView(u"0");
        if (const auto order = compareNumbers(a, b); order != 0)
            return order;
    }
    return std::strong_ordering::equal;
}

} // namespace AcceptedRelease
