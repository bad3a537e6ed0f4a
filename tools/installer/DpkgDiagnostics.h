#pragma once
// Reads dpkg's error output for the one sentence a user needs when an installation fails: which
// dependency is missing, say, where dpkg's status channel only reports "dependency problems".

#include <string>
#include <string_view>

class DpkgDiagnostics
{
public:
    void read(std::string_view errorLine);

    // "P depends on D; however: Package D is not installed", or empty when dpkg named no
    // unmet relation. Several: the first.
    const std::string& unmetRelation() const { return m_unmetRelation; }

private:
    std::string m_pendingRelation; // a "…; however:" line waiting for the line that says why
    std::string m_unmetRelation;
};
