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

}  // namespace

// The word is accessed by byte copy, since the node's storage may last have
// held an index node of another type.
void NodePool::LinkFree(void* node, void* next) { std::memcpy(node, &next, sizeof next); }

void* NodePool::NextFree(void* node) {
    void* next = nullptr;
    std::memcpy(&next, node, sizeof next);
    return next;
}

NodePool& NodePool::Global() { return globalPool; }

NodePool::~NodePool() { ReleaseBlocks(); }

void* NodePool::AllocateNode(std::uint32_t nodeSize) {
    platform::LockGuard guard(lock);
    if (freeList == nullptr && !AddBlock(nodeSize)) return nullptr;
    void* node = freeList;
    freeList = NextFree(node);
    return node;
}

void* NodePool::TakeNodes(std::uint32_t nodeSize, std::uint32_t count) {
    if (count == 0) return nullptr;
    platform::LockGuard guard(lock);
    if (freeList == nullptr && !AddBlock(nodeSize)) return nullptr;
    void* first = freeList;
    void* last = first;
    for (std::uint32_t taken = 1; taken < count && NextFree(last) != nullptr; ++taken) last = NextFree(last);
    freeList = NextFree(last);
    LinkFree(last, nullptr);
    return first;
}

bool NodePool::AddBlock(std::uint32_t nodeSize) {
    auto* block = static_cast<std::uint8_t*>(AllocateBlock(nodeSize * NODES_PER_BLOCK));
    if (block == nullptr) return false;
    // The free list is empty here, so the block's nodes become the whole
    // list, in address order.
    for (std::uint32_t i = 0; i + 1 < NODES_PER_BLOCK; ++i) {
        LinkFree(block + i * nodeSize, block + (i + 1) * nodeSize);
    }
    LinkFree(block + (NODES_PER_BLOCK - 1) * nodeSize, nullptr);
    freeList = block;
    return true;
}

void NodePool::FreeNode(void* node, std::uint32_t /*nodeSize*/) { FreeChain(node, node); }

void NodePool::FreeChain(void* first, void* last) {
    if (first == nullptr) return;
    platform::LockGuard guard(lock);
    LinkFree(last, freeList);
    freeList = first;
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
