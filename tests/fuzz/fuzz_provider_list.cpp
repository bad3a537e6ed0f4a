// The provider list is written by the installed application and read back by this program.
#include "FuzzCheck.h"
#include "MainAppRemoteProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const MainAppRemoteProvider& provider : MainAppRemoteProvider::decodeList(fuzzBytes(data, size))) {
        const auto again = MainAppRemoteProvider::fromJson(provider.toJson());
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == provider);
    }
    return 0;
}
