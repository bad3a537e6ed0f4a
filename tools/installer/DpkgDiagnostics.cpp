#include "DpkgDiagnostics.h"
#include "TextTrim.h"

void DpkgDiagnostics::read(std::string_view errorLine)
{
    // dpkg: dependency problems prevent configuration of P:
    //  P depends on D (>= 2); however:
    //   Package D is not installed.
    const std::string_view line = trimmed(errorLine);
    if (!m_pendingRelation.empty()) {
        if (m_unmetRelation.empty() && !line.empty())
            m_unmetRelation = m_pendingRelation + "; however: " + std::string(line);
        m_pendingRelation.clear();
        return;
    }
    constexpr std::string_view however = "; however:";
    if (line.ends_with(however) && line.find(' ') != std::string_view::npos)
        m_pendingRelation = line.substr(0, line.size() - however.size());
}
