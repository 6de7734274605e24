// Reading the committed test data: whole files, and CSV tables by column name.
#include "support/test_data.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace psreader {
namespace test {

std::string TestDataPath(const std::string& name) { return std::string(PSREADER_TEST_DATA_DIR) + "/" + name; }

std::vector<std::uint8_t> LoadTestFile(const std::string& name) {
    // Binary mode keeps every byte as stored. If the open fails, the iterator is at its end at
    // once and the result is empty.
    std::ifstream file(TestDataPath(name), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string LoadTestText(const std::string& name) {
    std::ifstream file(TestDataPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

CsvTable CsvTable::Load(const std::string& name) {
    CsvTable table;
    std::istringstream text(LoadTestText(name));
    std::string line;
    bool header = true;
    while (std::getline(text, line)) {
        // The text was read in binary, so a CRLF file still has its CR here; left in, it would
        // become part of the last cell or column name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        // getline yields no cell after a final comma, so "a,b," would give two cells; this adds
        // the empty third.
        if (!line.empty() && line.back() == ',') cells.push_back("");
        if (header) {
            // When a column name occurs twice, the later column wins.
            for (std::size_t c = 0; c < cells.size(); ++c) table.columns[cells[c]] = c;
            header = false;
        } else {
            // A blank line becomes a row without cells and still counts in Rows().
            table.rows.push_back(std::move(cells));
        }
    }
    return table;
}

const std::string& CsvTable::At(std::size_t row, const std::string& column) const {
    // Static, so the returned reference stays valid after the call.
    static const std::string kEmpty;
    auto found = columns.find(column);
    if (found == columns.end() || row >= rows.size() || found->second >= rows[row].size()) return kEmpty;
    return rows[row][found->second];
}

std::int64_t CsvTable::Int(std::size_t row, const std::string& column) const {
    // An empty or missing cell reads as 0, like a real zero; Empty() tells them apart.
    return std::strtoll(At(row, column).c_str(), nullptr, 10);
}

}  // namespace test
}  // namespace psreader
