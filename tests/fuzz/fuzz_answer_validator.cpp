// The answers' headers that curl prints come from the server. The validator read from them is sent
// back in a request header: printable ASCII only, a strong entity tag whole with its quotes or a
// date as the server sent it, and always text that stands in the headers themselves.
#include "FuzzCheck.h"
#include "ResumableDownloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray headers = fuzzBytes(data, size);
    const QString validator = ResumableDownloader::validatorOf(headers);
    for (const QChar c : validator)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() <= 0x7e);
    FUZZ_CHECK(headers.contains(validator.toLatin1()));
    FUZZ_CHECK(!validator.startsWith(QStringLiteral("W/")));
    return 0;
}
