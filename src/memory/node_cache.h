// NodeCache: a handful of free nodes that one parsing thread takes from the
// node pool at once, so that indexing a sample does not take the pool's
// lock for each. The pool's lock is a locked instruction, which waits until
// every store before it has reached the cache: taken right after a sample's
// bytes are copied into its ring, it makes the parser wait for that whole
// copy. Taken once per BATCH nodes, that wait comes once per batch.
//
// The nodes a cache holds are out of the pool until the cache gives them
// back (Release, or its destruction). A node taken from a cache goes back
// to the pool itself, as every index node does.
//
// Threads: one thread at a time takes nodes (the track's parsing thread);
// Release runs when none does.
#ifndef PSREADER_MEMORY_NODE_CACHE_H
#define PSREADER_MEMORY_NODE_CACHE_H

#include <cstdint>

#include "memory/node_pool.h"

namespace psreader {

class NodeCache {
public:
    static constexpr std::uint32_t BATCH = 32;

    NodeCache(NodePool& pool, std::uint32_t nodeSize) : pool(pool), nodeSize(nodeSize) {}
    ~NodeCache() { Release(); }
    NodeCache(const NodeCache&) = delete;
    NodeCache& operator=(const NodeCache&) = delete;

    // A node of the pool's size, contents undefined; null when the pool has
    // no memory.
    void* Take();
    // Gives the nodes not taken back to the pool.
    void Release();
    // Nodes held, not yet taken.
    std::uint32_t Held() const;

private:
    NodePool& pool;
    std::uint32_t nodeSize;
    // Chained through their first word, as the pool's free list is.
    void* spare = nullptr;
};

}  // namespace psreader

#endif
