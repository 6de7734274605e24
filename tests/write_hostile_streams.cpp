// Writes the streams of tests/support/hostile_streams.h as fuzz inputs: into
// fuzz/regressions/<target>/, where the test suite replays them and the
// fuzz script adds them to the seeds. Run once after changing the streams:
//     build/tests/write_hostile_streams fuzz/regressions
// Each stream is kept to the smallest size that still shows its fault.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/hostile_streams.h"
#include "support/test_data.h"

namespace {

using psreader::test::Bytes;

bool Write(const std::string& folder, const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string path = folder + "/" + target + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s (does the folder exist?)\n", path.c_str());
        return false;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REGRESSIONS_DIR\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    using namespace psreader::test;
    bool ok = true;
    // 360 untimed payloads (135 KB) fill the 128 KB audio ring, before the
    // first timed one or after it.
    ok &= Write(folder, "play", "untimed_audio_fills_the_ring", UntimedAudio(0, 360, 20).data);
    ok &= Write(folder, "play", "untimed_audio_after_a_timestamp_fills_the_ring", UntimedAudio(1, 360, 20).data);
    // 20 pictures of 6 KB (about 80 KB stored) behind the small ones fill
    // the 72 KB video ring.
    std::vector<std::size_t> slices(5, 1000);
    slices.insert(slices.end(), 20, 6000);
    slices.insert(slices.end(), 5, 1000);
    ok &= Write(folder, "play", "oversized_pictures_fill_the_ring", SmallFormatVideo(slices).data);
    ok &= Write(folder, "play", "directory_packets_hold_a_video_header", ForeignPacketsAfterVideo(0xFF, 30, nullptr));
    ok &= Write(folder, "index", "ecm_packets_hold_a_video_header", ForeignPacketsAfterVideo(0xF0, 30, nullptr));
    ok &= Write(folder, "preview", "forty_pictures_in_one_payload", CrowdedPayload(40, nullptr));
    // The source target: control bytes for reads of at most 1000 bytes from
    // the first call on (rule: call 1, short reads, count 0x3E8), then a
    // real stream's first 64 KB.
    Bytes controlled = {0x00, 0x00, 0x01, 0x1B, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes stream = LoadTestFile("mpeg2_program.mpg");
    stream.resize(stream.size() < 65536 ? stream.size() : 65536);
    controlled.insert(controlled.end(), stream.begin(), stream.end());
    ok &= Write(folder, "source", "reads_of_1000_bytes", controlled);
    return ok ? 0 : 1;
}
