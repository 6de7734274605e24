// The shape and the exact frame rate of the video of every committed
// stream, read through the public interface (PID_VIDEO_ASPECT,
// PID_VIDEO_FRAMERATE_EXACT), against ffprobe's sample_aspect_ratio,
// display_aspect_ratio and r_frame_rate for it (aspect_ratios.csv): square
// samples of MPEG-1 and MPEG-2, a 16:9 DVD picture with a sequence display
// extension, a 4:3 SVCD picture of 480 pixels, a VCD picture with a pixel
// aspect code, and an NTSC rate; and the stream GStreamer's muxer wrote
// (gst_mpegpsmux.csv, with the same columns). The preview reader opens
// them: it parses until the video track is known, also where the video
// starts late.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "psreader.h"
#include "support/memory_source.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

std::string Ratio(std::uint32_t numerator, std::uint32_t denominator, char separator) {
    return std::to_string(numerator) + separator + std::to_string(denominator);
}

TEST(VideoAspect, EveryCommittedStreamMatchesTheProbe) {
    bool sawWide = false, sawMpeg1Code = false;
    std::size_t checked = 0;
    for (const char* table : {"aspect_ratios.csv", "gst_mpegpsmux.csv"}) {
        const CsvTable streams = CsvTable::Load(table);
        for (std::size_t row = 0; row < streams.Rows(); ++row, ++checked) {
            const std::string file = streams.At(row, "file");
            SCOPED_TRACE(file);
            MemorySource source(LoadTestFile(file));
            void* reader = nullptr;
            ASSERT_EQ(kxDromoFileOpenPrvw(&reader, source.Name(), MemorySource::Operations()), ERR_NONE);
            void* video = nullptr;
            ASSERT_EQ(kxDromoTrackOpen(&video, reader, 0), ERR_NONE);
            std::uint32_t aspect[5] = {0, 0, 0, 0, 0xAAAAAAAAu};
            ASSERT_EQ(kxDromoTrackGetParameter(reader, video, PID_VIDEO_ASPECT, aspect), ERR_NONE);
            EXPECT_EQ(Ratio(aspect[0], aspect[1], ':'), streams.At(row, "display_aspect_ratio"));
            EXPECT_EQ(Ratio(aspect[2], aspect[3], ':'), streams.At(row, "sample_aspect_ratio"));
            EXPECT_EQ(aspect[4], 0xAAAAAAAAu);  // four words, no more
            std::uint32_t rate[3] = {0, 0, 0xAAAAAAAAu};
            ASSERT_EQ(kxDromoTrackGetParameter(reader, video, PID_VIDEO_FRAMERATE_EXACT, rate), ERR_NONE);
            EXPECT_EQ(Ratio(rate[0], rate[1], '/'), streams.At(row, "r_frame_rate"));
            EXPECT_EQ(rate[2], 0xAAAAAAAAu);
            EXPECT_EQ(kxDromoFileClose(reader), ERR_NONE);
            sawWide = sawWide || streams.At(row, "display_aspect_ratio") == "16:9";
            sawMpeg1Code = sawMpeg1Code || streams.At(row, "sample_aspect_ratio") == "178:163";
        }
    }
    EXPECT_GE(checked, 14u);
    EXPECT_TRUE(sawWide);
    EXPECT_TRUE(sawMpeg1Code);
}

}  // namespace
}  // namespace test
}  // namespace psreader
