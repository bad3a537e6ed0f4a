/*
 * Each call of translate() handles one line by itself and returns zero or more progress lines.
 * What carries over between calls is the highest percentage reported so far and the list of error
 * texts, so a second dpkg run needs a fresh object to count from zero again. Processing lines
 * announce a phase; status lines give either an error or a package state, which a table turns into
 * wording and a percentage.
 */
#include "DpkgStatusTranslator.h"
#include "TextTrim.h"

#include <array>

namespace {

struct StateStep
{
    std::string_view state;
    int percent; // where a single package stands in dpkg's install sequence
    std::string_view status;
};

constexpr std::array<StateStep, 6> stateSteps{{
    {"half-installed", 25, "Writing files…"},
    {"unpacked", 50, "Files written"},
    {"half-configured", 75, "Running package scripts…"},
    // dpkg's "triggers" are the system's follow-up work on what a package installed: the
    // application menu, the icon cache, the manual pages.
    {"triggers-awaited", 85, "Updating the application menu and icons…"},
    {"triggers-pending", 85, "Updating the application menu and icons…"},
    {"installed", 95, "Registering installed components…"},
}};

} // namespace

void DpkgStatusTranslator::advanceTo(int percent, std::vector<std::string>& lines)
{
    // An equal value is dropped too: triggers-pending after triggers-awaited, both 85, adds no
    // second line.
    if (percent <= m_percent)
        return;
    m_percent = percent;
    lines.push_back("installer:%:" + std::to_string(percent));
}

std::vector<std::string> DpkgStatusTranslator::translate(std::string_view statusLine)
{
    std::vector<std::string> lines;
    const std::string_view line = trimmed(statusLine);

    if (line.starts_with("processing:")) {
        // processing: ACTION: TARGET
        const std::string_view rest = trimmed(line.substr(11));
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos)
            return lines;
        const std::string_view action = trimmed(rest.substr(0, colon));
        const std::string target = oneLine(trimmed(rest.substr(colon + 1)));
        if (action == "install" || action == "upgrade") {
            lines.push_back("installer:PHASE:Unpacking " + target + "…");
            advanceTo(10, lines);
        } else if (action == "configure") {
            lines.push_back("installer:PHASE:Configuring " + target + "…");
            advanceTo(60, lines);
        } else if (action == "trigproc") {
            // No percentage here, since trigger work has no fixed place in the sequence.
            lines.push_back("installer:PHASE:Updating the system's records (" + target + ")…");
        }
        return lines;
    }

    if (line.starts_with("status:")) {
        const std::string_view rest = trimmed(line.substr(7));
        // status: PKG : error : TEXT (the spaced form is how dpkg marks errors)
        if (const auto error = rest.find(" : error : "); error != std::string_view::npos) {
            // 11 is the length of " : error : ". This form must be tested before the split below,
            // whose ": " also occurs in it.
            std::string text = oneLine(trimmed(rest.substr(error + 11)));
            lines.push_back("installer:STATUS:Error: " + text);
            // Moved only now, because the line above still needed the text.
            m_errors.push_back(std::move(text));
            return lines;
        }
        // status: PKG: STATE (PKG may carry ":ARCH", so the state follows the last ": ")
        const auto separator = rest.rfind(": ");
        if (separator == std::string_view::npos)
            return lines;
        const std::string package = oneLine(trimmed(rest.substr(0, separator)));
        const std::string_view state = trimmed(rest.substr(separator + 2));
        for (const auto& step : stateSteps) {
            if (state == step.state) {
                lines.push_back("installer:STATUS:" + std::string(step.status));
                advanceTo(step.percent, lines);
                return lines;
            }
        }
        // A state outside the table, such as config-files, is shown as dpkg names it, with the
        // package in front, and leaves the percentage alone.
        lines.push_back("installer:STATUS:" + package + ": " + oneLine(state));
    }
    return lines;
}
