// "Content-Length" is whatever a server sends: one optional sign, then digits only, in 64 bits.
#include "FuzzCheck.h"
#include "SetupViewModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(SetupViewModel::parseContentLength(QByteArrayView(text.data(), qsizetype(text.size()))) ==
               signedDecimal<qint64>(text));
    return 0;
}
