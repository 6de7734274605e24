// The DVD audio headers of private stream 1 (format/dvd_audio_header.h).
#include "format/dvd_audio_header.h"

namespace psreader {

namespace {

// Bytes of the AC-3 and DTS substream header after the substream id: the
// frame count and the pointer. The pointer counts from its own last byte.
constexpr std::uint32_t POINTER_END = 3;

// AC-3 (ATSC A/52): sample rates by fscod, bit rates in kbit/s by
// frmsizecod / 2, full-bandwidth channels by acmod.
constexpr std::uint32_t AC3_SAMPLE_RATES[3] = {48000, 44100, 32000};
constexpr std::uint16_t AC3_KBITS[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                         192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr std::uint8_t AC3_CHANNELS[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// bsid values of the A/52 frame layout (8, and the lower ones of older
// streams).
constexpr std::uint8_t AC3_LAST_BSID = 8;
constexpr std::uint32_t AC3_HEADER_BYTES = 8;

// DTS core: sample rates by SFREQ (0: invalid), bit rates in bit/s by RATE
// (0: open, variable or lossless), channels by AMODE.
constexpr std::uint32_t DTS_SAMPLE_RATES[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                                44100, 0,    0,     12000, 24000, 48000, 0,     0};
constexpr std::uint32_t DTS_BIT_RATES[32] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                                             256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                                             896000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                                             1536000, 1920000, 2048000, 3072000, 3840000, 0,       0,       0};
constexpr std::uint8_t DTS_CHANNELS[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
constexpr std::uint32_t DTS_HEADER_BYTES = 11;

// LPCM format byte: sample sizes and rates by their codes.
constexpr std::uint16_t LPCM_BITS[4] = {16, 20, 24, 0};
constexpr std::uint32_t LPCM_RATES[4] = {48000, 96000, 44100, 32000};

constexpr std::uint32_t BITS_PER_BYTE = 8;
constexpr std::uint16_t DECODED_BITS = 16;

// Reads bit fields most significant bit first.
class BitReader {
public:
    explicit BitReader(const std::uint8_t* data) : data(data) {}
    std::uint32_t Read(std::uint32_t count) {
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < count; ++i, ++bit) {
            value = (value << 1) | ((data[bit / BITS_PER_BYTE] >> (7 - bit % BITS_PER_BYTE)) & 1u);
        }
        return value;
    }
    void Skip(std::uint32_t count) { bit += count; }

private:
    const std::uint8_t* data;
    std::uint32_t bit = 0;
};

}  // namespace

bool ReadSubstreamHeader(const std::uint8_t* payload, std::uint32_t length, const StreamDescriptor& descriptor,
                         SubstreamHeader* header) {
    const std::uint32_t headerLength = 1u + descriptor.privateHeaderBytes;
    if (length < headerLength || descriptor.privateHeaderBytes < POINTER_END - 1) return false;
    SubstreamHeader read;
    read.length = headerLength;
    read.frameCount = payload[1];
    if (descriptor.decoder == StreamDecoder::Lpcm) read.lpcmFormat = payload[5];
    if (read.frameCount != 0) {
        const std::uint32_t pointer = (static_cast<std::uint32_t>(payload[2]) << 8) | payload[3];
        read.firstFrame = POINTER_END + pointer;
        if (pointer == 0 || read.firstFrame >= length) return false;
    }
    *header = read;
    return true;
}

bool ParseAc3SyncFrame(const std::uint8_t* data, std::uint32_t length, DvdAudioFormat* format) {
    if (length < AC3_HEADER_BYTES || data[0] != 0x0B || data[1] != 0x77) return false;
    BitReader bits(data + 4);
    const std::uint32_t fscod = bits.Read(2);
    const std::uint32_t frmsizecod = bits.Read(6);
    const std::uint32_t bsid = bits.Read(5);
    bits.Skip(3);  // bsmod
    const std::uint32_t acmod = bits.Read(3);
    if (fscod >= 3 || frmsizecod / 2 >= sizeof AC3_KBITS / sizeof AC3_KBITS[0] || bsid > AC3_LAST_BSID) return false;
    // The mix levels and the surround mode are present for some channel
    // modes only; the LFE bit follows them.
    if ((acmod & 1) != 0 && acmod != 1) bits.Skip(2);
    if ((acmod & 4) != 0) bits.Skip(2);
    if (acmod == 2) bits.Skip(2);
    const std::uint32_t lfe = bits.Read(1);
    format->sampleRate = AC3_SAMPLE_RATES[fscod];
    format->channels = static_cast<std::uint16_t>(AC3_CHANNELS[acmod] + lfe);
    format->bitsPerSample = DECODED_BITS;
    format->byteRate = AC3_KBITS[frmsizecod / 2] * 1000u / BITS_PER_BYTE;
    return true;
}

bool ParseDtsSyncFrame(const std::uint8_t* data, std::uint32_t length, DvdAudioFormat* format) {
    if (length < DTS_HEADER_BYTES || data[0] != 0x7F || data[1] != 0xFE || data[2] != 0x80 || data[3] != 0x01) {
        return false;
    }
    BitReader bits(data + 4);
    bits.Skip(1 + 5 + 1 + 7 + 14);  // frame type, deficit samples, CRC flag, blocks, frame size
    const std::uint32_t amode = bits.Read(6);
    const std::uint32_t sfreq = bits.Read(4);
    const std::uint32_t rate = bits.Read(5);
    // Fixed bit, dynamic range, time stamp, auxiliary data, HDCD flags, the
    // extension's id and flag, the ADPCM predictor flag; then the LFE flag.
    bits.Skip(1 + 1 + 1 + 1 + 1 + 3 + 1 + 1);
    const std::uint32_t lff = bits.Read(2);
    if (DTS_SAMPLE_RATES[sfreq] == 0 || amode >= sizeof DTS_CHANNELS) return false;
    format->sampleRate = DTS_SAMPLE_RATES[sfreq];
    format->channels = static_cast<std::uint16_t>(DTS_CHANNELS[amode] + (lff != 0 ? 1 : 0));
    format->bitsPerSample = DECODED_BITS;
    format->byteRate = DTS_BIT_RATES[rate] / BITS_PER_BYTE;
    return true;
}

bool ParseLpcmFormat(std::uint8_t formatByte, DvdAudioFormat* format) {
    const std::uint16_t bits = LPCM_BITS[formatByte >> 6];
    if (bits == 0) return false;
    format->sampleRate = LPCM_RATES[(formatByte >> 4) & 3];
    format->channels = static_cast<std::uint16_t>((formatByte & 7) + 1);
    format->bitsPerSample = bits;
    format->byteRate = format->sampleRate * format->channels * bits / BITS_PER_BYTE;
    return true;
}

bool ReadDvdAudioFormat(const std::uint8_t* payload, std::uint32_t length, const StreamDescriptor& descriptor,
                        const SubstreamHeader& header, DvdAudioFormat* format) {
    switch (descriptor.decoder) {
    case StreamDecoder::Lpcm:
        return ParseLpcmFormat(header.lpcmFormat, format);
    case StreamDecoder::Ac3:
        return header.frameCount != 0 &&
               ParseAc3SyncFrame(payload + header.firstFrame, length - header.firstFrame, format);
    case StreamDecoder::Dts:
        return header.frameCount != 0 &&
               ParseDtsSyncFrame(payload + header.firstFrame, length - header.firstFrame, format);
    default:
        return false;
    }
}

}  // namespace psreader
