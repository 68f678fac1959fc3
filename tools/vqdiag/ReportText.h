#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The combined report as "key=value" lines (the command-line template's page, its values escaped
// as for HTML), and its two readable forms, safe to print on a terminal.
class ReportText {
public:
    // Lines up to the first empty one are the page's head and are skipped when present.
    static ReportText Parse(std::string_view page);

    std::string Value(std::string_view key) const;
    // "Connectivity looks ok." with all three checks passed, a relay that answered and no
    // check cut short by the run's time.
    bool IsOk() const;
    std::string Table() const;
    std::string Json() const;

private:
    std::string WithTime(const std::string& result, const std::string& op) const;
    std::string Check(const std::string& label, bool passed, const std::string& op) const;

    std::vector<std::pair<std::string, std::string>> m_values;
};
