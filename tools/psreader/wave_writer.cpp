#include "wave_writer.h"

#include <cstdio>

namespace psreader_cli {

namespace {

constexpr std::uint32_t WAVE_HEADER_BYTES = 44;
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
// A 16-bit sample is read one at a time; 20- and 24-bit ones in groups of
// two instants.
constexpr std::uint32_t INSTANTS_PER_GROUP = 2;

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::vector<std::uint8_t> Header(std::uint32_t rate, std::uint32_t channels, std::uint32_t bits, std::uint32_t data) {
    const std::uint32_t blockAlign = channels * bits / 8;
    std::vector<std::uint8_t> header;
    for (char c : {'R', 'I', 'F', 'F'}) header.push_back(static_cast<std::uint8_t>(c));
    Put32(header, data == 0xFFFFFFFFu ? data : data + WAVE_HEADER_BYTES - 8);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) header.push_back(static_cast<std::uint8_t>(c));
    Put32(header, 16);
    Put16(header, WAVE_FORMAT_PCM);
    Put16(header, channels);
    Put32(header, rate);
    Put32(header, rate * blockAlign);
    Put16(header, blockAlign);
    Put16(header, bits);
    for (char c : {'d', 'a', 't', 'a'}) header.push_back(static_cast<std::uint8_t>(c));
    Put32(header, data);
    return header;
}

}  // namespace

bool WaveWriter::Begin(OutputFile& output, std::uint32_t sampleRate, std::uint32_t channelCount,
                       std::uint32_t bitsPerSample) {
    if (channelCount == 0 || (bitsPerSample != 16 && bitsPerSample != 20 && bitsPerSample != 24)) return false;
    out = &output;
    channels = channelCount;
    bits = bitsPerSample;
    // 16-bit: one sample of every channel; 20 and 24 bits: two instants,
    // 2 bytes of each sample and then its low bits.
    groupBytes = bits == 16 ? 2u * channels : INSTANTS_PER_GROUP * channels * bits / 8;
    const std::vector<std::uint8_t> header = Header(sampleRate, channels, bits == 16 ? 16 : 24, 0xFFFFFFFFu);
    return out->Write(header.data(), header.size());
}

void WaveWriter::ConvertGroup(const std::uint8_t* group) {
    if (bits == 16) {
        for (std::uint32_t i = 0; i < channels; ++i) {
            converted.push_back(group[2 * i + 1]);
            converted.push_back(group[2 * i]);
        }
        return;
    }
    const std::uint32_t samples = INSTANTS_PER_GROUP * channels;
    const std::uint8_t* low = group + 2 * samples;
    for (std::uint32_t i = 0; i < samples; ++i) {
        const std::uint8_t lowBits =
            bits == 24 ? low[i] : static_cast<std::uint8_t>((i % 2 == 0 ? low[i / 2] : low[i / 2] << 4) & 0xF0);
        converted.push_back(lowBits);
        converted.push_back(group[2 * i + 1]);
        converted.push_back(group[2 * i]);
    }
}

bool WaveWriter::Add(const std::uint8_t* data, std::size_t size) {
    converted.clear();
    std::size_t at = 0;
    if (!pending.empty()) {
        while (pending.size() < groupBytes && at < size) pending.push_back(data[at++]);
        if (pending.size() < groupBytes) return true;
        ConvertGroup(pending.data());
        pending.clear();
    }
    for (; at + groupBytes <= size; at += groupBytes) ConvertGroup(data + at);
    pending.assign(data + at, data + size);
    dataBytes += converted.size();
    return out->Write(converted.data(), converted.size());
}

bool WaveWriter::Finish() {
    std::FILE* file = out->Stream();
    if (file == nullptr || dataBytes > 0xFFFFFFFFu - WAVE_HEADER_BYTES) return true;
    // A pipe cannot seek: its header keeps the largest sizes.
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return true;
    // Only the two sizes change: the RIFF size at 4 and the data size at 40.
    std::vector<std::uint8_t> riff;
    std::vector<std::uint8_t> data;
    Put32(riff, static_cast<std::uint32_t>(dataBytes) + WAVE_HEADER_BYTES - 8);
    Put32(data, static_cast<std::uint32_t>(dataBytes));
    const bool written = std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(riff.data(), 1, 4, file) == 4 &&
                         std::fseek(file, 40, SEEK_SET) == 0 && std::fwrite(data.data(), 1, 4, file) == 4;
    std::fseek(file, 0, SEEK_END);
    return written;
}

}  // namespace psreader_cli
