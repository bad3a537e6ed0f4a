// The download record is read back at every start; a damaged or hostile file must decode or be
// refused, and a record this program wrote must read back as it was.
#include "FuzzCheck.h"
#include "ResumeState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto record = ResumeState::decode(fuzzBytes(data, size));
    if (!record)
        return 0;
    const auto again = ResumeState::decode(record->encode());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *record);
    return 0;
}
