// Text from child processes is taken only when it is valid UTF-8 from first to last: checked
// against a validator written from the encoding's table (no overlong forms, no surrogates, nothing
// above U+10FFFF), and what is taken encodes back to the same bytes.
#include "FuzzCheck.h"
#include "Utf8Text.h"

namespace {

bool isValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const quint8*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const quint8 b = p[i];
        qsizetype length = 0;
        quint8 low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (b <= 0x7F) { ++i; continue; }
        else if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b == 0xE0) { length = 3; low = 0xA0; }
        else if (b >= 0xE1 && b <= 0xEC) length = 3;
        else if (b == 0xED) { length = 3; high = 0x9F; }
        else if (b >= 0xEE && b <= 0xEF) length = 3;
        else if (b == 0xF0) { length = 4; low = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) length = 4;
        else if (b == 0xF4) { length = 4; high = 0x8F; }
        else return false;
        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (qsizetype k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const auto text = platform::utf8::decoded(bytes);
    FUZZ_CHECK(text.has_value() == isValidUtf8(bytes));
    if (text)
        FUZZ_CHECK(text->toUtf8() == bytes);
    return 0;
}
