// The head of a server's answer to a transfer, as curl reports it: a size is taken only from a
// successful or range answer, only as plain digits that stand in the head, and never below 1.
#include "FuzzCheck.h"
#include "ResumableDownloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head = fuzzBytes(data, size);
    const std::optional<qint64> found = ResumableDownloader::sizeInAnswer(head);
    FUZZ_CHECK(found == ResumableDownloader::sizeInAnswer(head)); // no state carried between heads
    if (!found)
        return 0;
    FUZZ_CHECK(*found >= 1);
    FUZZ_CHECK(head.trimmed().startsWith("HTTP/"));
    const QByteArray status = head.trimmed().split('\n').value(0).trimmed().split(' ').value(1);
    FUZZ_CHECK(status == "200" || status == "206" || status == "416");
    FUZZ_CHECK(head.contains(QByteArray::number(*found)));
    return 0;
}
