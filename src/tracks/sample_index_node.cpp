// SampleIndexNode: taking nodes from the global pool and giving them back.
#include "tracks/sample_index_node.h"

#include <new>

#include "memory/node_cache.h"
#include "memory/node_pool.h"

namespace psreader {

namespace {

SampleIndexNode* FillNode(void* memory, std::uint32_t time, std::uint32_t position, std::uint32_t size) {
    if (memory == nullptr) return nullptr;
    auto* node = ::new (memory) SampleIndexNode;
    node->time.store(time, std::memory_order_relaxed);
    node->position = position;
    node->size = size;
    node->lap = 0;
    node->next.store(nullptr, std::memory_order_relaxed);
    return node;
}

}  // namespace

SampleIndexNode* NewIndexNode(std::uint32_t time, std::uint32_t position, std::uint32_t size) {
    return FillNode(NodePool::Global().AllocateNode(SAMPLE_INDEX_NODE_SIZE), time, position, size);
}

SampleIndexNode* NewIndexNode(NodeCache& cache, std::uint32_t time, std::uint32_t position, std::uint32_t size) {
    return FillNode(cache.Take(), time, position, size);
}

void FreeIndexNode(SampleIndexNode* node) {
    if (node == nullptr) return;
    node->~SampleIndexNode();
    NodePool::Global().FreeNode(node, SAMPLE_INDEX_NODE_SIZE);
}

void FreeIndexList(SampleIndexNode* first) {
    SampleIndexNode* last = nullptr;
    for (SampleIndexNode* node = first; node != nullptr;) {
        SampleIndexNode* next = node->next.load(std::memory_order_acquire);
        node->~SampleIndexNode();
        // The pool's link takes the place of the node's own.
        NodePool::LinkFree(node, next);
        last = node;
        node = next;
    }
    if (last != nullptr) NodePool::Global().FreeChain(first, last);
}

}  // namespace psreader
