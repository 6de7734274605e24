// Replays every input saved under fuzz/regressions/<target>/ through the
// same entry logic the fuzz programs use, built with the ordinary compiler.
// Each file is one test case, named after its target and file.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_targets.h"
#include "support/memory_source.h"

namespace psreader {
namespace fuzz {
namespace {

struct SavedInput {
    Target target;
    std::string path;
    std::string label;
};

std::vector<SavedInput> SavedInputs() {
    std::vector<SavedInput> inputs;
    for (Target target : {Target::Play, Target::Index, Target::Preview, Target::Source}) {
        std::filesystem::path folder = std::filesystem::path(PSREADER_FUZZ_REGRESSIONS_DIR) / TargetName(target);
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::string label = std::string(TargetName(target)) + "_" + entry.path().filename().string();
            std::replace_if(
                label.begin(), label.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
            inputs.push_back({target, entry.path().string(), label});
        }
    }
    std::sort(inputs.begin(), inputs.end(), [](const SavedInput& a, const SavedInput& b) { return a.label < b.label; });
    return inputs;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PrintTo(const SavedInput& input, std::ostream* out) { *out << input.path; }

class FuzzRegression : public ::testing::TestWithParam<SavedInput> {};

TEST_P(FuzzRegression, ReplaysCleanly) {
    std::vector<std::uint8_t> input = ReadFile(GetParam().path);
    EXPECT_EQ(RunTarget(GetParam().target, input.data(), input.size()), "") << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Saved, FuzzRegression, ::testing::ValuesIn(SavedInputs()),
                         [](const ::testing::TestParamInfo<SavedInput>& info) { return info.param.label; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

// The entry logic itself: on a sound stream every target's checks hold, so
// a replayed finding that passes means the fault is gone, not that the
// checks are silent. Both a whole stream and a cut one are run.
TEST(FuzzEntryLogic, SoundStreamsPassEveryTarget) {
    for (const char* name : {"audio_lsf.mpg", "mplex_dvd.mpg"}) {
        std::vector<std::uint8_t> stream = test::LoadTestFile(name);
        ASSERT_FALSE(stream.empty()) << name;
        std::vector<std::uint8_t> cut(stream.begin(), stream.begin() + std::min<std::size_t>(stream.size(), 40000));
        for (const auto* input : {&stream, &cut}) {
            for (Target target : {Target::Play, Target::Index, Target::Preview}) {
                EXPECT_EQ(RunTarget(target, input->data(), input->size()), "") << name << " " << TargetName(target);
            }
            // The source target with control bytes that ask for no fault.
            std::vector<std::uint8_t> controlled(CONTROL_BYTES, 0);
            controlled.insert(controlled.end(), input->begin(), input->end());
            EXPECT_EQ(RunTarget(Target::Source, controlled.data(), controlled.size()), "") << name;
        }
    }
}

}  // namespace
}  // namespace fuzz
}  // namespace psreader
