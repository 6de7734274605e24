// check_joins: the join checks of support/join_check.h on streams outside
// the repository (tests/data/check_heldout_joins.sh makes them), and what
// each opening costs. Run by hand:
//
//   check_joins joins LIST   each line of LIST: a label, then the files to
//                            join in order, separated by '|'; prints each
//                            join's faults per opening and the counts
//   check_joins cost FILE... per file: the source calls and bytes read by
//                            Open (when it returns), OpenFP and the preview
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/join_check.h"
#include "support/memory_source.h"
#include "support/player.h"

namespace {

using psreader::test::JoinPart;
using psreader::test::MemorySource;
using psreader::test::Playback;
using psreader::test::Player;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator)) fields.push_back(field);
    return fields;
}

void PrintFaults(const char* opening, const std::vector<std::string>& faults) {
    for (const std::string& fault : faults) std::printf("    %s: %s\n", opening, fault.c_str());
}

int CheckJoins(const char* list) {
    std::ifstream in(list);
    std::string line;
    int joins = 0;
    int right[3] = {0, 0, 0};
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = Split(line, '|');
        if (fields.size() < 3) continue;
        std::vector<std::vector<std::uint8_t>> recordings;
        for (std::size_t i = 1; i < fields.size(); ++i) recordings.push_back(ReadFile(fields[i]));
        std::vector<std::string> partFaults;
        const std::vector<JoinPart> parts = psreader::test::ReadParts(recordings, &partFaults);
        Playback full;
        const std::vector<std::string> faults[3] = {
            psreader::test::CheckJoinedOpen(parts, &full),
            psreader::test::CheckJoinedOpenFP(parts, &full),
            psreader::test::CheckJoinedPreview(parts, &full),
        };
        ++joins;
        std::printf("%-50s Open %s  OpenFP %s  preview %s\n", fields[0].c_str(), faults[0].empty() ? "ok" : "FAIL",
                    faults[1].empty() ? "ok" : "FAIL", faults[2].empty() ? "ok" : "FAIL");
        PrintFaults("part", partFaults);
        const char* names[3] = {"Open", "OpenFP", "preview"};
        for (int k = 0; k < 3; ++k) {
            if (faults[k].empty()) ++right[k];
            PrintFaults(names[k], faults[k]);
        }
    }
    std::printf("right of %d joins: Open %d, OpenFP %d, preview %d\n", joins, right[0], right[1], right[2]);
    return 0;
}

int Cost(int count, char** files) {
    std::printf("%-40s %24s %24s %24s\n", "file", "Open calls/seeks/bytes", "OpenFP calls/seeks/bytes",
                "preview calls/seeks/bytes");
    for (int i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> bytes = ReadFile(files[i]);
        Player open(bytes);
        const std::uint32_t openResult = open.Open();
        const long openCalls = open.Source().SourceCalls();
        const long openSeeks = open.Source().Seeks();
        const std::uint64_t openBytes = open.Source().BytesRead();
        Player fp(bytes);
        const std::uint32_t fpResult = fp.OpenFP();
        MemorySource source(bytes);
        void* reader = nullptr;
        const std::uint32_t previewResult =
            kxDromoFileOpenPrvw(&reader, source.Name(), MemorySource::Operations());
        std::printf("%-40s %8ld/%3ld/%10llu %8ld/%3ld/%10llu %8ld/%3ld/%10llu%s\n", files[i], openCalls, openSeeks,
                    static_cast<unsigned long long>(openBytes), fp.Source().SourceCalls(), fp.Source().Seeks(),
                    static_cast<unsigned long long>(fp.Source().BytesRead()), source.SourceCalls(), source.Seeks(),
                    static_cast<unsigned long long>(source.BytesRead()),
                    openResult != 0 || fpResult != 0 || previewResult != 0 ? "  (an opening failed)" : "");
        if (reader != nullptr) kxDromoFileClose(reader);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "joins") return CheckJoins(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "cost") return Cost(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: check_joins joins LIST | check_joins cost FILE...\n");
    return 2;
}
