#include "DebianPackage.h"

#include <cstring>
#include <fstream>

DebianPackage::Kind DebianPackage::examine(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Kind::unreadable;
    // "!<arch>\n", then the first member's 60-byte header, whose 16-byte name field holds
    // "debian-binary" padded with spaces (or ended by the GNU "/").
    char head[8 + 60] = {};
    file.read(head, sizeof head);
    if (file.gcount() != std::streamsize(sizeof head))
        return Kind::notDebian;
    if (std::memcmp(head, "!<arch>\n", 8) != 0)
        return Kind::notDebian;
    const char* name = head + 8;
    constexpr char member[] = "debian-binary";
    constexpr std::size_t length = sizeof member - 1;
    if (std::memcmp(name, member, length) != 0)
        return Kind::notDebian;
    for (std::size_t i = length; i < 16; ++i) {
        if (name[i] != ' ' && !(i == length && name[i] == '/'))
            return Kind::notDebian;
    }
    return Kind::debian;
}
