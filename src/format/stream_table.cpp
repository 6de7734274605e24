// The stream table: one descriptor per stream id or substream range, and the
// two lookups over it.
//
// The table is written once, in id order; two 256-entry indexes, built from
// it at compile time, turn a stream id or a substream id into its entry with
// one load, so a lookup per packet costs no search.
#include "format/stream_table.h"

#include <cstddef>

#include "format/mpeg_format.h"

namespace psreader {

namespace {

// Stream ids of the program stream layer besides private stream 1 and the
// MPEG audio and video ranges (format/mpeg_format.h).
constexpr std::uint8_t PROGRAM_STREAM_MAP = 0xBC;
constexpr std::uint8_t PRIVATE_STREAM_2 = 0xBF;
constexpr std::uint8_t PROGRAM_STREAM_DIRECTORY = 0xFF;

// Substream ids inside private stream 1, as DVD streams number them.
constexpr std::uint8_t FIRST_SUBPICTURE_ID = 0x20;
constexpr std::uint8_t LAST_SUBPICTURE_ID = 0x3F;
constexpr std::uint8_t FIRST_AC3_ID = 0x80;
constexpr std::uint8_t LAST_AC3_ID = 0x87;
constexpr std::uint8_t FIRST_DTS_ID = 0x88;
constexpr std::uint8_t LAST_DTS_ID = 0x8F;
constexpr std::uint8_t FIRST_LPCM_ID = 0xA0;
constexpr std::uint8_t LAST_LPCM_ID = 0xA7;

// The codec tags: MPEG audio 85 and video "MPEG" (in memory order,
// little-endian) as the tracks answer PID_CODEC_TAG, and for the private
// stream 1 audio formats their WAVE format tags.
constexpr std::uint32_t MPEG_AUDIO_TAG = 85;
constexpr std::uint32_t MPEG_VIDEO_TAG = 0x4745504D;
constexpr std::uint32_t WAVE_FORMAT_PCM = 0x0001;
constexpr std::uint32_t WAVE_FORMAT_AC3 = 0x2000;
constexpr std::uint32_t WAVE_FORMAT_DTS = 0x2001;

// After the substream id, an AC-3 or DTS packet has the number of frames
// that begin in it (1 byte) and the offset of the first one (2 bytes); an
// LPCM packet has the same and then the emphasis, mute and frame number
// byte, the sample size, rate and channel count byte, and the dynamic range
// byte. A subpicture packet's payload follows the substream id at once.
constexpr std::uint8_t AC3_HEADER_BYTES = 3;
constexpr std::uint8_t DTS_HEADER_BYTES = 3;
constexpr std::uint8_t LPCM_HEADER_BYTES = 6;

// No PID_CODEC code is fixed by any id: the MPEG audio layer and the MPEG-1
// or MPEG-2 video come from the headers, and the other formats have none.
constexpr std::uint32_t NO_CODEC = 0;

constexpr StreamDescriptor Stream(std::uint8_t first, std::uint8_t last, StreamKind kind, std::uint32_t codecTag,
                                  StreamDecoder decoder, const char* name) {
    return StreamDescriptor{first, last, false, kind, NO_CODEC, codecTag, 0, decoder, name};
}
constexpr StreamDescriptor Other(std::uint8_t id, const char* name) {
    return Stream(id, id, StreamKind::Other, 0, StreamDecoder::None, name);
}
constexpr StreamDescriptor Substream(std::uint8_t first, std::uint8_t last, StreamKind kind, std::uint32_t codecTag,
                                     std::uint8_t privateHeaderBytes, StreamDecoder decoder, const char* name) {
    return StreamDescriptor{first, last, true, kind, NO_CODEC, codecTag, privateHeaderBytes, decoder, name};
}

constexpr StreamDescriptor TABLE[] = {
    // Stream ids. The codes below 0xBC are no streams: the program end
    // (0xB9), the pack header (0xBA) and the system header (0xBB); nor is
    // padding (0xBE), whose bytes are only skipped.
    Stream(PROGRAM_STREAM_MAP, PROGRAM_STREAM_MAP, StreamKind::StreamMap, 0, StreamDecoder::None, "program stream map"),
    Stream(PRIVATE_STREAM_1, PRIVATE_STREAM_1, StreamKind::PrivateData, 0, StreamDecoder::None,
           "private stream 1 data"),
    // On a DVD, private stream 2 carries the navigation packets.
    Stream(PRIVATE_STREAM_2, PRIVATE_STREAM_2, StreamKind::Navigation, 0, StreamDecoder::None, "navigation packets"),
    Stream(FIRST_MPEG_AUDIO_ID, LAST_MPEG_AUDIO_ID, StreamKind::Audio, MPEG_AUDIO_TAG, StreamDecoder::MpegAudio,
           "MPEG audio"),
    Stream(FIRST_MPEG_VIDEO_ID, LAST_MPEG_VIDEO_ID, StreamKind::Video, MPEG_VIDEO_TAG, StreamDecoder::MpegVideo,
           "MPEG video"),
    // The ids from 0xF0 carry a length like any PES packet, but nothing this
    // library reads.
    Other(0xF0, "ECM stream"),
    Other(0xF1, "EMM stream"),
    Other(0xF2, "DSM-CC stream"),
    Other(0xF3, "MHEG stream"),
    Other(0xF4, "H.222.1 type A stream"),
    Other(0xF5, "H.222.1 type B stream"),
    Other(0xF6, "H.222.1 type C stream"),
    Other(0xF7, "H.222.1 type D stream"),
    Other(0xF8, "H.222.1 type E stream"),
    Other(0xF9, "ancillary stream"),
    Other(0xFA, "SL-packetized stream"),
    Other(0xFB, "FlexMux stream"),
    Other(0xFC, "metadata stream"),
    Other(0xFD, "extended stream id"),
    Other(0xFE, "reserved data stream"),
    Stream(PROGRAM_STREAM_DIRECTORY, PROGRAM_STREAM_DIRECTORY, StreamKind::StreamDirectory, 0, StreamDecoder::None,
           "program stream directory"),
    // Substream ids inside private stream 1; any other substream id is
    // private stream 1 data as a whole.
    Substream(FIRST_SUBPICTURE_ID, LAST_SUBPICTURE_ID, StreamKind::Subpicture, 0, 0, StreamDecoder::None,
              "subpictures"),
    Substream(FIRST_AC3_ID, LAST_AC3_ID, StreamKind::Audio, WAVE_FORMAT_AC3, AC3_HEADER_BYTES, StreamDecoder::Ac3,
              "AC-3 audio"),
    Substream(FIRST_DTS_ID, LAST_DTS_ID, StreamKind::Audio, WAVE_FORMAT_DTS, DTS_HEADER_BYTES, StreamDecoder::Dts,
              "DTS audio"),
    Substream(FIRST_LPCM_ID, LAST_LPCM_ID, StreamKind::Audio, WAVE_FORMAT_PCM, LPCM_HEADER_BYTES, StreamDecoder::Lpcm,
              "LPCM audio"),
};
constexpr std::size_t ENTRIES = sizeof TABLE / sizeof TABLE[0];

// Every range runs upwards, and no two ranges of the same level (stream ids,
// substream ids) share an id, so that an id has one descriptor.
constexpr bool RangesAreDisjoint() {
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        if (TABLE[i].firstId > TABLE[i].lastId) return false;
        for (std::size_t j = i + 1; j < ENTRIES; ++j) {
            if (TABLE[i].substream == TABLE[j].substream && TABLE[i].firstId <= TABLE[j].lastId &&
                TABLE[j].firstId <= TABLE[i].lastId) {
                return false;
            }
        }
    }
    return true;
}
static_assert(RangesAreDisjoint(), "two stream table ranges share an id");

// For every id, the table entry whose range holds it, or NO_ENTRY.
constexpr std::uint8_t NO_ENTRY = 0xFF;
static_assert(ENTRIES < NO_ENTRY, "the stream table has more entries than its index can name");
struct IdIndex {
    std::uint8_t entry[256];
};
constexpr IdIndex BuildIndex(bool substream) {
    IdIndex index{};
    for (std::uint8_t& entry : index.entry) entry = NO_ENTRY;
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        if (TABLE[i].substream != substream) continue;
        // unsigned: a range that ends at 0xFF must not wrap.
        for (unsigned id = TABLE[i].firstId; id <= TABLE[i].lastId; ++id) {
            index.entry[id] = static_cast<std::uint8_t>(i);
        }
    }
    return index;
}
constexpr IdIndex STREAM_INDEX = BuildIndex(false);
constexpr IdIndex SUBSTREAM_INDEX = BuildIndex(true);

// A substream id the table has no range for is private stream 1 data.
constexpr std::uint8_t PRIVATE_DATA_ENTRY = STREAM_INDEX.entry[PRIVATE_STREAM_1];
static_assert(PRIVATE_DATA_ENTRY != NO_ENTRY && TABLE[PRIVATE_DATA_ENTRY].kind == StreamKind::PrivateData,
              "private stream 1 has no descriptor of its own");

}  // namespace

const StreamDescriptor* DescribeStream(std::uint8_t streamId) {
    const std::uint8_t entry = STREAM_INDEX.entry[streamId];
    return entry == NO_ENTRY ? nullptr : &TABLE[entry];
}

const StreamDescriptor* DescribeSubstream(std::uint8_t substreamId) {
    const std::uint8_t entry = SUBSTREAM_INDEX.entry[substreamId];
    return &TABLE[entry == NO_ENTRY ? PRIVATE_DATA_ENTRY : entry];
}

}  // namespace psreader
