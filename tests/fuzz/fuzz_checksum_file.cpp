// A checksum file published beside a custom package: what is taken from it is always a digest that
// stands in the file as a word of its own.
#include "FuzzCheck.h"
#include "SetupViewModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzzBytes(data, size);
    const auto digest = SetupViewModel::digestInChecksumFile(body);
    if (!digest)
        return 0;
    FUZZ_CHECK(digest->size() == 64);
    FUZZ_CHECK(std::all_of(digest->begin(), digest->end(), [](QChar c) { return isxdigit(c.unicode()) && c.unicode() < 128; }));
    FUZZ_CHECK(body.contains(digest->toLatin1()));
    return 0;
}
