// The release manifest comes from the network: any bytes must decode or be refused, and what
// decodes must encode to a document that decodes again to the same encoding (URLs are
// normalised once, as QUrl writes them, and then stay put). Sizes and digests are the publisher's
// promise and are not judged here: a negative size decodes.
#include "FuzzCheck.h"
#include "PayloadManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto manifest = PayloadManifest::decode(fuzzBytes(data, size));
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().description().isEmpty());
        return 0;
    }
    const auto again = PayloadManifest::decode(manifest->encode());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->encode() == manifest->encode());
    FUZZ_CHECK(again->version == manifest->version && again->full.sha256 == manifest->full.sha256 &&
               again->full.sizeBytes == manifest->full.sizeBytes && again->light.notes == manifest->light.notes);
    return 0;
}
