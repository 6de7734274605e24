// SampleIndexNode: taking nodes from the global pool and giving them back.
#include "tracks/sample_index_node.h"

#include <cstddef>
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
    node->presentationOffset.store(0, std::memory_order_relaxed);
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

// The node's link to the next one is where the pool keeps a free node's
// link, and holds a plain pointer.
static_assert(offsetof(SampleIndexNode, next) == 0, "the index link is the pool's link");
static_assert(sizeof(std::atomic<SampleIndexNode*>) == sizeof(void*) &&
                  std::atomic<SampleIndexNode*>::is_always_lock_free,
              "the index link is stored as a plain pointer");

void FreeIndexList(SampleIndexNode* first, SampleIndexNode* last) {
    if (first == nullptr || last == nullptr) return;
    // The nodes have trivial destructors: their storage simply becomes the
    // pool's again, chained as it stands.
    NodePool::Global().FreeChain(first, last);
}

}  // namespace psreader
