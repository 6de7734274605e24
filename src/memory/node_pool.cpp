// NodePool: the blocks of index nodes and their free list.
#include "memory/node_pool.h"

#include <cstring>

namespace psreader {

namespace {

// The one pool of the process. Its constructor is constexpr-eligible (null
// pointers, a zero count and a mutex), so the object is constant-initialised
// before any dynamic initialiser could reach it; it is destroyed, with all
// its blocks, when the library is unloaded.
NodePool globalPool;

// A free node keeps the link to the next free node in its first word. The
// word is accessed by byte copy, since the node's storage may last have held
// an index node of another type.
void* NextFree(void* node) {
    void* next = nullptr;
    std::memcpy(&next, node, sizeof next);
    return next;
}

void SetNextFree(void* node, void* next) { std::memcpy(node, &next, sizeof next); }

}  // namespace

NodePool& NodePool::Global() { return globalPool; }

NodePool::~NodePool() { ReleaseBlocks(); }

void* NodePool::AllocateNode(std::uint32_t nodeSize) {
    platform::LockGuard guard(lock);
    if (freeList != nullptr) {
        void* node = freeList;
        freeList = NextFree(node);
        return node;
    }
    auto* block = static_cast<std::uint8_t*>(AllocateBlock(nodeSize * NODES_PER_BLOCK));
    if (block == nullptr) return nullptr;
    // The free list is empty here, so nodes 1 to NODES_PER_BLOCK - 1 become
    // the whole list, in address order; node 0 goes to the caller.
    for (std::uint32_t i = 1; i + 1 < NODES_PER_BLOCK; ++i) {
        SetNextFree(block + i * nodeSize, block + (i + 1) * nodeSize);
    }
    SetNextFree(block + (NODES_PER_BLOCK - 1) * nodeSize, nullptr);
    freeList = block + nodeSize;
    return block;
}

void NodePool::FreeNode(void* node, std::uint32_t /*nodeSize*/) {
    platform::LockGuard guard(lock);
    SetNextFree(node, freeList);
    freeList = node;
}

std::uint32_t NodePool::BlockCount() const {
    platform::LockGuard guard(lock);
    return blockCount;
}

void* NodePool::AllocateBlock(std::uint32_t byteCount) {
    void* block = platform::HeapAlloc(byteCount);
    if (block == nullptr) return nullptr;
    auto* record = platform::New<BlockRecord>(BlockRecord{block, nullptr});
    if (record == nullptr) {
        platform::HeapFree(block);
        return nullptr;
    }
    if (lastBlock == nullptr) {
        blocks = record;
    } else {
        lastBlock->next = record;
    }
    lastBlock = record;
    ++blockCount;
    return block;
}

void NodePool::ReleaseBlocks() {
    BlockRecord* record = blocks;
    while (record != nullptr) {
        BlockRecord* next = record->next;
        platform::HeapFree(record->block);
        platform::Delete(record);
        record = next;
    }
}

}  // namespace psreader
