/*
 * Builds a text table in two passes: column widths come from the headings, widened by each row's
 * cells, and then one print routine writes the headings and every row with the same padding.
 */
#include "TextColumns.h"

#include <algorithm>
#include <sstream>

namespace kestrine::tool {

std::string TextColumns(const std::vector<std::string>& headings,
                        const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const std::string& heading : headings) widths.push_back(heading.size());
    for (const auto& line : rows) {
        // Cells past the headings' count neither widen a column nor print.
        for (size_t i = 0; i < line.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    }
    std::ostringstream out;
    auto print = [&](const std::vector<std::string>& line) {
        for (size_t i = 0; i < line.size() && i < widths.size(); ++i) {
            out << line[i];
            // A line's last cell gets no padding, so no line ends in spaces; for example, cell
            // "uvc" in a column of width 4 gets 4-3+2 = 3 spaces.
            if (i + 1 < line.size()) out << std::string(widths[i] - line[i].size() + 2, ' ');
        }
        out << '\n';
    };
    print(headings);
    for (const auto& line : rows) print(line);
    return out.str();
}

}  // namespace kestrine::tool
