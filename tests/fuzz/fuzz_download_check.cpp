// The download checkpoint is read back at every start and decides where hashing continues and
// which validator goes into a request header; a damaged or hostile file must decode or be refused,
// a checkpoint this program wrote must read back as it was, and a validator is printable ASCII.
#include "DownloadCheckpoint.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto checkpoint = DownloadCheckpoint::decode(fuzzBytes(data, size));
    if (!checkpoint)
        return 0;
    for (const QChar c : checkpoint->validator)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() <= 0x7e);
    if (checkpoint->hash)
        FUZZ_CHECK(checkpoint->hash->state.bytes % 64 == 0);
    const auto again = DownloadCheckpoint::decode(checkpoint->encode());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *checkpoint);
    return 0;
}
