// SampleIndexNode: one sample of a track's index, taken from the global node
// pool. The parser fills every field before it links the node, so a reader
// walking the list sees either the old end or the whole new node. time and
// next are atomic because interpolation and linking write them while the
// player's thread reads the list.
#ifndef PSREADER_TRACKS_SAMPLE_INDEX_NODE_H
#define PSREADER_TRACKS_SAMPLE_INDEX_NODE_H

#include <atomic>
#include <cstdint>

#include "format/mpeg_format.h"

namespace psreader {

// Bit 31 of position (and of a delivered sample's size): a key frame.
constexpr std::uint32_t KEY_FRAME_BIT = 0x80000000u;
// Bit 30 of position: a field picture, which lasts half a frame period.
constexpr std::uint32_t FIELD_PICTURE_BIT = 0x40000000u;
// Bit 29 of position: the stored bytes begin with their own start code (a
// sequence header that leads the picture), so none is put in front.
constexpr std::uint32_t WHOLE_SAMPLE_BIT = 0x20000000u;
// The ring-buffer offset in position (rings are far smaller than 2^29).
constexpr std::uint32_t RING_OFFSET_MASK = 0x1FFFFFFFu;

struct SampleIndexNode {
    // First, where a free node of the pool keeps its link: a track's list
    // of nodes is then already a chain of free nodes, which goes back to
    // the pool whole, without a walk (FreeIndexList).
    std::atomic<SampleIndexNode*> next;
    // ms on the source's clock, not yet reduced by the track's startOffset.
    std::atomic<std::uint32_t> time;
    // Bits 0-28: ring-buffer offset of the first byte; bit 29: whole
    // sample; bit 30: field picture; bit 31: key frame.
    std::uint32_t position;
    // Bytes stored in the ring buffer.
    std::uint32_t size;
    // Ring-buffer lap the first byte was written in (SampleRingBuffer's
    // WriteLap), which tells whether a sample read before is still intact.
    std::uint32_t lap;
    // Video: ms from the decoding time (time) to the presentation time; 0
    // for audio. Set before the node is linked, and corrected once after
    // it where the picture's own header could not tell (see the video
    // track).
    std::atomic<std::int32_t> presentationOffset;
};

constexpr std::uint32_t SAMPLE_INDEX_NODE_SIZE = sizeof(SampleIndexNode);

class NodeCache;

// Takes a node from the global pool, or from a cache of its nodes, and fills
// it; null when the pool has no memory.
SampleIndexNode* NewIndexNode(std::uint32_t time, std::uint32_t position, std::uint32_t size);
SampleIndexNode* NewIndexNode(NodeCache& cache, std::uint32_t time, std::uint32_t position, std::uint32_t size);
// Gives a node back to the global pool.
void FreeIndexNode(SampleIndexNode* node);
// Gives back the whole list from first to last (linked by next) at once.
void FreeIndexList(SampleIndexNode* first, SampleIndexNode* last);

}  // namespace psreader

#endif
