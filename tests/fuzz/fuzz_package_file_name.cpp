// Whatever custom URL the user types, its package file is a plain name directly inside the
// payloads folder, and the same URL always gives the same file.
#include "FuzzCheck.h"
#include "SetupPaths.h"
#include "UrlText.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto url = parseUrl(QString::fromUtf8(fuzzBytes(data, size)));
    if (!url)
        return 0;
    const QString path = SetupPaths::payloadFile(*url);
    const QString name = QFileInfo(path).fileName();
    FUZZ_CHECK(QFileInfo(path).path() == SetupPaths::payloadsFolder());
    FUZZ_CHECK(QDir::cleanPath(path) == path);
    FUZZ_CHECK(!name.isEmpty() && name != u"." && name != u"..");
    FUZZ_CHECK(!name.contains(u'/') && !name.contains(QChar(0)));
    FUZZ_CHECK(name.toUtf8().size() <= 255);
    FUZZ_CHECK(SetupPaths::isInsidePayloadsFolder(path));
    FUZZ_CHECK(SetupPaths::payloadFile(*url) == path);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The payloads folder follows the data home; give it a fixed one.
    qputenv("HOME", "/nonexistent/fuzz-home");
    qputenv("XDG_DATA_HOME", "/nonexistent/fuzz-home/.local/share");
    return 0;
}
