#pragma once

#include <string>
#include <vector>

namespace kestrine::tool {

// A plain table: a line of headings, then a line per row, each column as wide as its widest
// cell and two spaces apart. Cells are printed as they are: escape device text first.
std::string TextColumns(const std::vector<std::string>& headings,
                        const std::vector<std::vector<std::string>>& rows);

}  // namespace kestrine::tool
