// The committed test streams (tests/data): their paths and whole contents,
// and the CSV tables that ffprobe's output was reduced to.
#ifndef PSREADER_TESTS_SUPPORT_TEST_DATA_H
#define PSREADER_TESTS_SUPPORT_TEST_DATA_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace psreader {
namespace test {

// Path of tests/data/NAME.
std::string TestDataPath(const std::string& name);
// The whole of tests/data/NAME; empty when it cannot be read.
std::vector<std::uint8_t> LoadTestFile(const std::string& name);
std::string LoadTestText(const std::string& name);

// One CSV file with a header row; the files hold no quoted cells.
class CsvTable {
public:
    // Empty (no rows) when the file is missing.
    static CsvTable Load(const std::string& name);
    std::size_t Rows() const { return rows.size(); }
    bool HasColumn(const std::string& column) const { return columns.count(column) != 0; }
    // The cell, empty when the row or the column does not exist.
    const std::string& At(std::size_t row, const std::string& column) const;
    bool Empty(std::size_t row, const std::string& column) const { return At(row, column).empty(); }
    std::int64_t Int(std::size_t row, const std::string& column) const;

private:
    std::map<std::string, std::size_t> columns;
    std::vector<std::vector<std::string>> rows;
};

}  // namespace test
}  // namespace psreader

#endif
