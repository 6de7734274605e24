// Copies into a ring buffer that another core reads. A plain store needs
// its cache line owned first: when the reader's core still holds the line
// from the lap before, the writer waits for that core to give it up, line
// after line, and the wait shows in whatever the parser does next. A
// streaming store writes whole lines without asking for them: the lines
// go towards memory, other cores' copies are dropped, and the reader later
// fetches them as it would from any other core.
//
// Streaming stores are weakly ordered: a later plain store (an index node
// linked, a flag set) may be seen by another core before them. Before any
// such store lets a reader at the bytes, the writer fences
// (FenceStreamingCopies), and it does so once for many copies, since the
// fence waits until every streaming store before it has left the core.
//
// Where the processor has no streaming stores, StreamingCopy is a plain
// copy and the fence does nothing.
#ifndef PSREADER_MEMORY_STREAMING_COPY_H
#define PSREADER_MEMORY_STREAMING_COPY_H

#include <cstdint>

namespace psreader {

// Copies count bytes: the destination's whole 64-byte lines by streaming
// stores, the partial lines at either end by plain ones. The ranges must
// not overlap.
void StreamingCopy(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count);
// Orders every streaming store made so far by this thread before its later
// stores.
void FenceStreamingCopies();

}  // namespace psreader

#endif
