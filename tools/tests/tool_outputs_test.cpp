// What the commands that write may not do: write over their input (by any
// name for it), write two outputs into one file, or replace a file that
// exists without --force; and what extract writes when the source lacks a
// track asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

const std::vector<std::uint8_t> kKeep = {'k', 'e', 'e', 'p'};

// A folder with the input in.mpg, a hard link and a symbolic link to it, a
// subfolder, and an existing file old.es.
class OutputFolder {
public:
    explicit OutputFolder(const std::string& stream) : source(ReadBytes(DataPath(stream + ".mpg"))) {
        WriteBytes(dir.File("in.mpg"), source);
        EXPECT_EQ(::link(dir.File("in.mpg").c_str(), dir.File("hard.mpg").c_str()), 0);
        EXPECT_EQ(::symlink("in.mpg", dir.File("link.mpg").c_str()), 0);
        EXPECT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
        WriteBytes(dir.File("old.es"), kKeep);
    }
    std::string File(const std::string& name) const { return dir.File(name); }
    bool Exists(const std::string& name) const {
        struct stat status;
        return ::lstat(File(name).c_str(), &status) == 0;
    }
    // Nothing was written over the input or the existing file.
    void ExpectUntouched() const {
        EXPECT_TRUE(ReadBytes(File("in.mpg")) == source) << "the input was written over";
        EXPECT_TRUE(ReadBytes(File("old.es")) == kKeep) << "old.es was written over";
    }

private:
    TempDir dir;
    std::vector<std::uint8_t> source;
};

struct Refusal {
    const char* what;
    std::vector<std::string> options;  // after "extract IN"; NAME stands for the folder's NAME
    const char* reason;                // the end of the one error line
    const char* shown;                 // the output the line names
};

TEST(OutputGuardTest, RefusedBeforeAnythingIsWritten) {
    const Refusal refusals[] = {
        {"the input itself", {"--video", "in.mpg"}, "this output is the input file", "in.mpg"},
        {"the input by another path", {"--audio", "sub/../in.mpg"}, "this output is the input file", "sub/../in.mpg"},
        {"a hard link to the input", {"--video", "hard.mpg"}, "this output is the input file", "hard.mpg"},
        {"a symbolic link to the input", {"--audio", "link.mpg"}, "this output is the input file", "link.mpg"},
        {"the input, even with --force", {"--video", "in.mpg", "--force"}, "this output is the input file", "in.mpg"},
        {"one new file for both outputs",
         {"--video", "new.es", "--audio", "sub/../new.es"},
         "named for two outputs",
         "sub/../new.es"},
        {"one existing file for both outputs",
         {"--video", "old.es", "--audio", "old.es", "-f"},
         "named for two outputs",
         "old.es"},
        {"an existing file",
         {"--video", "new.es", "--audio", "old.es"},
         "the file exists; give --force to replace it",
         "old.es"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        OutputFolder folder("mpeg1_system");
        std::vector<std::string> arguments = {"extract", folder.File("in.mpg")};
        for (const std::string& option : refusal.options) {
            arguments.push_back(option[0] == '-' ? option : folder.File(option));
        }
        ToolResult run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("psreader: " + folder.File(refusal.shown) + ": " + refusal.reason, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        folder.ExpectUntouched();
        EXPECT_FALSE(folder.Exists("new.es"));
    }
}

TEST(OutputGuardTest, ForceReplacesAnExistingFile) {
    const ExpectedStream expected = LoadExpectedStream("mpeg1_system");
    for (const char* force : {"--force", "-f"}) {
        SCOPED_TRACE(force);
        OutputFolder folder("mpeg1_system");
        ToolResult run = RunTool({"extract", folder.File("in.mpg"), "--audio", folder.File("old.es"), force});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(ReadBytes(folder.File("old.es")) == expected.DeliveredAudioStream());
    }
    // Devices are written to as they are, without --force.
    ToolResult null = RunTool({"extract", expected.MpgPath(), "--video", "/dev/null"});
    EXPECT_EQ(null.exitCode, 0) << null.err;
}

#ifdef PSREADER_WITH_THUMBNAILS
TEST(OutputGuardTest, ThumbnailSheetFollowsTheSameRules) {
    OutputFolder folder("mpeg1_system");
    ToolResult input = RunTool({"thumbnails", folder.File("in.mpg"), "--out", folder.File("link.mpg"), "-f"});
    EXPECT_EQ(input.exitCode, 1);
    EXPECT_NE(input.err.find("this output is the input file"), std::string::npos) << input.err;
    ToolResult existing = RunTool({"thumbnails", folder.File("in.mpg"), "--out", folder.File("old.es")});
    EXPECT_EQ(existing.exitCode, 1);
    EXPECT_NE(existing.err.find("the file exists; give --force"), std::string::npos) << existing.err;
    folder.ExpectUntouched();
    ToolResult forced = RunTool({"thumbnails", folder.File("in.mpg"), "--out", folder.File("old.es"), "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(ReadBytes(folder.File("old.es")).size() > 8 && ReadBytes(folder.File("old.es"))[1] == 'P', true);
}
#endif

// preview checks every picture file it will write before it writes one: an
// input that bears a picture's name (in the output folder) is refused, with
// --force too, and an existing picture is kept unless --force is given. The
// same for the elementary streams and, where the decoder is built, the
// PNGs of --png.
TEST(OutputGuardTest, PreviewChecksEveryPictureBeforeWritingOne) {
    struct Form {
        std::vector<std::string> options;
        const char* extension;
    };
    std::vector<Form> forms = {{{}, "m1v"}};
#ifdef PSREADER_WITH_THUMBNAILS
    forms.push_back({{"--png"}, "png"});
#endif
    for (const Form& form : forms) {
        SCOPED_TRACE(std::string("pictures as .") + form.extension);
        TempDir dir;
        const std::string folder = dir.File("pictures");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::vector<std::uint8_t> source = ReadBytes(DataPath("mpeg1_system.mpg"));
        const std::string picture = folder + "/picture_000";
        const std::string input = picture + "1." + form.extension;
        WriteBytes(input, source);
        auto preview = [&](const std::string& file, std::vector<std::string> more) {
            std::vector<std::string> arguments = {"preview", file, "--count", "3", "--out", folder};
            arguments.insert(arguments.end(), form.options.begin(), form.options.end());
            arguments.insert(arguments.end(), more.begin(), more.end());
            return RunTool(arguments);
        };
        for (bool force : {false, true}) {
            SCOPED_TRACE(force ? "with --force" : "without --force");
            ToolResult run = preview(input, force ? std::vector<std::string>{"--force"} : std::vector<std::string>{});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err,
                      "psreader: " + input + ": this output is the input file (" + input + "); nothing was written\n");
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(ReadBytes(input) == source);
            // Not even the picture before the input's name.
            struct stat status;
            EXPECT_NE(::stat((picture + "0." + form.extension).c_str(), &status), 0);
        }

        // An existing picture, the third of three: nothing is written without
        // --force, and all three with it.
        ASSERT_EQ(::unlink(input.c_str()), 0);
        const std::string third = picture + "2." + form.extension;
        WriteBytes(third, kKeep);
        const std::string other = DataPath("mpeg1_system.mpg");
        ToolResult kept = preview(other, {});
        EXPECT_EQ(kept.exitCode, 1);
        EXPECT_EQ(kept.err,
                  "psreader: " + third + ": the file exists; give --force to replace it (nothing was written)\n");
        EXPECT_TRUE(ReadBytes(third) == kKeep);
        struct stat status;
        EXPECT_NE(::stat((picture + "0." + form.extension).c_str(), &status), 0);
        for (const char* force : {"--force", "-f"}) {
            ToolResult replaced = preview(other, {force});
            EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
            EXPECT_EQ(Lines(replaced.out).size(), 4u);
            EXPECT_TRUE(ReadBytes(third) != kKeep);
        }
        // A folder that is a file is refused before anything is written.
        std::vector<std::string> intoFile = {"preview", other, "--out", third};
        intoFile.insert(intoFile.end(), form.options.begin(), form.options.end());
        ToolResult notFolder = RunTool(intoFile);
        EXPECT_EQ(notFolder.exitCode, 1);
        EXPECT_EQ(notFolder.err, "psreader: " + third + ": Not a directory (nothing was written)\n");
    }
}

// The tracks a file has are written; the one it lacks is named on stderr
// and its output not made; the exit status says that not all was done.
TEST(PartialExtractTest, WritesTheTracksThatExist) {
    struct Case {
        const char* stream;
        const char* lacking;
    };
    for (const Case& c : {Case{"audio_only", "video"}, Case{"video_only", "audio"}}) {
        SCOPED_TRACE(c.stream);
        const ExpectedStream expected = LoadExpectedStream(c.stream);
        TempDir dir;
        ToolResult run =
            RunTool({"extract", expected.MpgPath(), "--video", dir.File("v.es"), "--audio", dir.File("a.es")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "psreader: " + expected.MpgPath() + ": no " + c.lacking +
                               " track; only the tracks the file has were written\n");
        std::string lacking = std::string(c.lacking) == "video" ? "v.es" : "a.es";
        std::string written = lacking == "v.es" ? "a.es" : "v.es";
        struct stat status;
        EXPECT_NE(::stat(dir.File(lacking).c_str(), &status), 0) << "the missing track's output was made";
        std::vector<std::uint8_t> bytes = ReadBytes(dir.File(written));
        EXPECT_TRUE(bytes == (written == "a.es" ? expected.DeliveredAudioStream() : expected.videoEs))
            << bytes.size() << " bytes";
        EXPECT_NE(run.out.find(std::string(written == "a.es" ? "audio: " : "video: ")), std::string::npos) << run.out;

        // Only the missing track asked for: nothing is written.
        ToolResult none = RunTool({"extract", expected.MpgPath(), "--" + std::string(c.lacking), dir.File("only.es")});
        EXPECT_EQ(none.exitCode, 1);
        EXPECT_EQ(none.err, "psreader: " + expected.MpgPath() + ": no " + c.lacking + " track\n");
        EXPECT_NE(::stat(dir.File("only.es").c_str(), &status), 0);
    }
}

}  // namespace
}  // namespace psreader_tool_test
