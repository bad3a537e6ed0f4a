/*
 * Orders Debian version strings and extracts their upstream part as pure string logic, with no
 * state kept between calls. A version is first split into epoch, upstream and revision; the epochs
 * are compared as numbers, and the other two parts go through one shared run-by-run comparison,
 * the first part that differs deciding. The split pieces are views into the caller's string, so
 * that string must outlive them.
 */
#include "PackageDatabase.h"

namespace platform::packages {

namespace {

// dpkg's weight of one character of a non-digit run: "~" first, then the end of the run, then
// letters, then everything else.
int order(QChar c)
{
    // A digit weighs 0, the same as the end of a string in compareParts, so "a" against "a1" ties
    // in the text run and is decided by the digits.
    if (c.isDigit())
        return 0;
    if (c.isLetter() && c.unicode() < 128)
        return c.unicode();
    if (c == u'~')
        return -1;
    // The offset puts punctuation after every ASCII letter: "+" weighs 43 + 256 = 299, "z" only
    // 122.
    return c.unicode() + 256;
}

// dpkg's verrevcmp: alternating runs of non-digits (compared by weight) and digits (compared as
// numbers, leading zeros ignored).
int compareParts(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() || j < b.size()) {
        int firstDifference = 0;
        // Goes on while either side still has text, so "1.0~rc1" against "1.0" weighs "~" (-1)
        // against the end (0) and sorts first.
        while ((i < a.size() && !a[i].isDigit()) || (j < b.size() && !b[j].isDigit())) {
            const int ac = i < a.size() ? order(a[i]) : 0;
            const int bc = j < b.size() ? order(b[j]) : 0;
            if (ac != bc)
                return ac - bc;
            ++i;
            ++j;
        }
        while (i < a.size() && a[i] == u'0')
            ++i;
        while (j < b.size() && b[j] == u'0')
            ++j;
        // Digits are never converted to a number, so a run of any length cannot overflow. The
        // longer run wins whatever its first difference: for "10" against "9" that difference is
        // negative, yet the digit left over returns 1.
        while (i < a.size() && a[i].isDigit() && j < b.size() && b[j].isDigit()) {
            if (!firstDifference)
                firstDifference = a[i].unicode() - b[j].unicode();
            ++i;
            ++j;
        }
        if (i < a.size() && a[i].isDigit())
            return 1;
        if (j < b.size() && b[j].isDigit())
            return -1;
        if (firstDifference)
            return firstDifference;
    }
    return 0;
}

struct Parts
{
    qint64 epoch = 0;
    QStringView upstream;
    QStringView revision;
};

Parts split(QStringView version)
{
    Parts parts;
    version = version.trimmed();
    // Text before the colon that is not a number stays in the upstream part, and the epoch stays
    // 0.
    if (const qsizetype colon = version.indexOf(u':'); colon > 0) {
        bool ok = false;
        const qint64 epoch = version.left(colon).toLongLong(&ok);
        if (ok) {
            parts.epoch = epoch;
            version = version.mid(colon + 1);
        }
    }
    // The last hyphen divides: "1:2.0-rc-3" gives epoch 1, upstream "2.0-rc", revision "3".
    if (const qsizetype hyphen = version.lastIndexOf(u'-'); hyphen >= 0) {
        parts.revision = version.mid(hyphen + 1);
        version = version.left(hyphen);
    }
    parts.upstream = version;
    return parts;
}

} // namespace

QString upstreamVersion(const QString& debianVersion)
{
    return split(debianVersion).upstream.toString();
}

int compareVersions(const QString& a, const QString& b)
{
    const Parts left = split(a);
    const Parts right = split(b);
    if (left.epoch != right.epoch)
        return left.epoch < right.epoch ? -1 : 1;
    if (const int upstream = compareParts(left.upstream, right.upstream))
        return upstream;
    // A missing revision is an empty view and equals "0", since leading zeros are skipped: "1.0"
    // and "1.0-0" compare as 0.
    return compareParts(left.revision, right.revision);
}

} // namespace platform::packages
