// What a release site serves beside the manifest, and the versions it names: a signature file
// yields 64 bytes or nothing; no signature verifies for bytes it was not made for; two versions
// compare only when both are dotted decimal, and then as an order (reflexive, antisymmetric).
// Input: a line with the first version, a line with the second, then the signature file.
#include "AcceptedRelease.h"
#include "FuzzCheck.h"
#include "ManifestSignature.h"

#include <QRegularExpression>
#include <QString>

namespace {

bool isDottedDecimal(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+(\\.[0-9]+)*\\z"));
    return pattern.match(version).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    const qsizetype firstBreak = input.indexOf('\n');
    const qsizetype secondBreak = firstBreak < 0 ? -1 : input.indexOf('\n', firstBreak + 1);
    const QString left = QString::fromUtf8(input.left(firstBreak < 0 ? input.size() : firstBreak));
    const QString right = firstBreak < 0 ? QString() : QString::fromUtf8(input.mid(firstBreak + 1, secondBreak < 0 ? -1 : secondBreak - firstBreak - 1));
    const QByteArray signatureFile = secondBreak < 0 ? QByteArray() : input.mid(secondBreak + 1);

    const auto forward = AcceptedRelease::compareVersions(left, right);
    const auto backward = AcceptedRelease::compareVersions(right, left);
    FUZZ_CHECK(forward.has_value() == (isDottedDecimal(left) && isDottedDecimal(right)));
    FUZZ_CHECK(backward.has_value() == forward.has_value());
    if (forward) {
        FUZZ_CHECK((*forward < 0) == (*backward > 0));
        FUZZ_CHECK((*forward == 0) == (*backward == 0));
        FUZZ_CHECK(AcceptedRelease::compareVersions(left, left) == std::strong_ordering::equal);
    }

    const auto signature = ManifestSignature::decodeFile(signatureFile);
    if (signature) {
        FUZZ_CHECK(signature->size() == ManifestSignature::signatureBytes);
        // A key made of the input is, at best, one nobody holds the private half of.
        const QByteArray key = input.leftJustified(ManifestSignature::publicKeyBytes, '\0', true);
        FUZZ_CHECK(!ManifestSignature::verify(input, *signature, key));
    }
    return 0;
}
