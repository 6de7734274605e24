// NodePool: hands out the small fixed-size nodes of the sample indexes from
// blocks of NODES_PER_BLOCK nodes and takes them back onto a free list, so
// that indexing a sample calls the heap only once per block. Freed nodes are
// reused last in, first out, before any new block is allocated. Blocks are
// kept until the pool is destroyed.
//
// A free node carries the link to the next free node in its first
// pointer-sized word; a node handed out belongs to its caller. A pool is used
// with one node size only.
//
// Threads: readers on different threads share the one process-wide pool, so
// AllocateNode, TakeNodes, FreeNode and FreeChain take the pool's lock (held for a few
// pointer moves, or for one block allocation). A track takes its nodes a
// batch at a time (memory/node_cache.h), so that indexing a sample does not
// take the lock.
#ifndef PSREADER_MEMORY_NODE_POOL_H
#define PSREADER_MEMORY_NODE_POOL_H

#include <cstdint>

#include "platform/platform.h"

namespace psreader {

class NodePool {
public:
    static constexpr std::uint32_t NODES_PER_BLOCK = 1024;

    NodePool() = default;
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // A node of nodeSize bytes (at least a pointer), contents undefined; null
    // when no block can be had.
    void* AllocateNode(std::uint32_t nodeSize);
    // Gives a node back; the size is not read.
    void FreeNode(void* node, std::uint32_t nodeSize);
    // Gives back at once a chain of nodes from first to last, linked through
    // their first word (LinkFree), taking the lock once for all of them.
    void FreeChain(void* first, void* last);
    // Up to count nodes at once (at least one), chained through their first
    // word, the last one's link null; null when no block can be had. A new
    // block is allocated only when no node is free, as for AllocateNode.
    void* TakeNodes(std::uint32_t nodeSize, std::uint32_t count);
    // The node after node in a chain of free nodes (the free list, or one
    // that TakeNodes handed out): the link in its first word.
    static void* NextFree(void* node);
    // Makes next the node after node in such a chain.
    static void LinkFree(void* node, void* next);

    // Number of blocks allocated so far.
    std::uint32_t BlockCount() const;

    // The process-wide pool, built when the library is loaded and destroyed
    // when it is unloaded.
    static NodePool& Global();

private:
    struct BlockRecord {
        void* block;
        BlockRecord* next;
    };

    void* AllocateBlock(std::uint32_t byteCount);
    // Under the lock: makes a new block the free list (which is empty);
    // false without memory.
    bool AddBlock(std::uint32_t nodeSize);
    void ReleaseBlocks();

    BlockRecord* blocks = nullptr;
    BlockRecord* lastBlock = nullptr;
    void* freeList = nullptr;
    std::uint32_t blockCount = 0;
    mutable platform::Lock lock;
};

}  // namespace psreader

#endif
