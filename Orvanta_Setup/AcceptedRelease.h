#pragma once
// The highest release version this program has accepted from the release site, remembered in
// "accepted-release" in the support folder (beside the download record), so that a correctly
// signed but older manifest offered later is refused: a signature proves who published a release,
// not that it is the current one. Only signed manifests are remembered. Synchronous and cheap;
// safe from any thread.

#include <QString>
#include <QStringView>
#include <compare>
#include <optional>

namespace AcceptedRelease {

// <support folder>/accepted-release. Computed on every use.
QString fileURL();

// The remembered version; nothing when the file is missing, unreadable (anything but a small
// regular file) or does not hold a dotted decimal version.
std::optional<QString> load();
// Raises the remembered version to `version` (a dotted decimal version), writing the file
// atomically; a version at or below the remembered one changes nothing. Failures are ignored:
// the next start simply remembers less.
void remember(const QString& version);

// Orders two dotted decimal versions ("0.5.10" > "0.5.9"; missing trailing parts count as 0, so
// "1.0" == "1"; leading zeros do not count; parts of any length). Nothing when either is not
// dotted decimal (digits, separated by single dots, nothing else).
std::optional<std::strong_ordering> compareVersions(QStringView left, QStringView right);

} // namespace AcceptedRelease
