// The installer's process id is read from the helper's output or its pid file: one optional sign,
// then digits only, in 32 bits.
#include "FuzzCheck.h"
#include "InstallManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    const auto reference = signedDecimal<qint32>(std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(InstallManager::detail::parseDecimalInt32(text) == reference);
    return 0;
}
