// dpkg's status channel, read line by line by the installer stand-in. What it hands on becomes the
// log the program follows, so a hostile package name or error text must never start a line of its
// own there (an "EXITCODE:" line would claim success), and percentages never go back.
#include "DpkgStatusTranslator.h"
#include "FuzzCheck.h"

#include <QString>
#include <string>

namespace {

bool holdsLineBreak(const std::string& line)
{
    const QString text = QString::fromStdString(line);
    return std::any_of(text.begin(), text.end(), isLineBreak);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    DpkgStatusTranslator translator;
    int percent = 0;
    std::size_t errors = 0;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        for (const std::string& line : translator.translate(input.substr(start, end - start))) {
            FUZZ_CHECK(line.starts_with("installer:"));
            FUZZ_CHECK(!holdsLineBreak(line));
            if (line.starts_with("installer:%:")) {
                const int next = std::stoi(line.substr(12));
                FUZZ_CHECK(next > percent && next <= 100);
                percent = next;
            }
        }
        FUZZ_CHECK(translator.errors().size() >= errors);
        errors = translator.errors().size();
        for (const std::string& error : translator.errors())
            FUZZ_CHECK(!holdsLineBreak(error));
        start = end + 1;
    }
    return 0;
}
