// NodeCache: taking nodes a batch at a time and giving back what is left.
#include "memory/node_cache.h"

namespace psreader {

void* NodeCache::Take() {
    if (spare == nullptr) spare = pool.TakeNodes(nodeSize, BATCH);
    if (spare == nullptr) return nullptr;
    void* node = spare;
    spare = NodePool::NextFree(node);
    return node;
}

void NodeCache::Release() {
    if (spare == nullptr) return;
    void* last = spare;
    while (NodePool::NextFree(last) != nullptr) last = NodePool::NextFree(last);
    pool.FreeChain(spare, last);
    spare = nullptr;
}

std::uint32_t NodeCache::Held() const {
    std::uint32_t count = 0;
    for (void* node = spare; node != nullptr; node = NodePool::NextFree(node)) ++count;
    return count;
}

}  // namespace psreader
