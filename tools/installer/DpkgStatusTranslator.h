#pragma once
// Turns dpkg's machine-readable status lines (its --status-fd output: "processing: ACTION: PKG",
// "status: PKG: STATE", "status: PKG : error : TEXT") into the installer's progress lines
// "installer:PHASE:…", "installer:STATUS:…" and "installer:%:N". Percentages never go back.

#include <string>
#include <string_view>
#include <vector>

class DpkgStatusTranslator
{
public:
    std::vector<std::string> translate(std::string_view statusLine);

    // Errors dpkg reported on its status channel, in order.
    const std::vector<std::string>& errors() const { return m_errors; }

private:
    void advanceTo(int percent, std::vector<std::string>& lines);

    int m_percent = 0;
    std::vector<std::string> m_errors;
};
