// The node pool behind the sample index: how many allocations its blocks
// cost, that given-back nodes serve later demand, that no two live nodes
// overlap, refused memory, destruction and threads sharing one pool; and
// the batches a track's cache takes from it.
#include "memory/node_pool.h"

#include "memory/node_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace psreader {
namespace {

constexpr std::uint32_t NODE = 16;
constexpr std::uint32_t PER_BLOCK = NodePool::NODES_PER_BLOCK;

class NodePoolTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ResetFaults(); }
    void TearDown() override { platform::ResetFaults(); }
};

// Writes a mark over the whole of every node, then reads every mark back:
// two nodes that overlap, or a node smaller than asked for, spoil a mark.
bool NodesAreDisjoint(const std::vector<void*>& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::memset(nodes[i], static_cast<int>(i * 37 + 1) & 0xFF, NODE);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto* bytes = static_cast<const std::uint8_t*>(nodes[i]);
        for (std::uint32_t k = 0; k < NODE; ++k) {
            if (bytes[k] != static_cast<std::uint8_t>(i * 37 + 1)) return false;
        }
    }
    return true;
}

// The first node costs one block and its record; the block then serves
// NODES_PER_BLOCK nodes in all without another allocation, and the node after
// those costs the next block.
TEST_F(NodePoolTest, OneBlockServesAWholeBlockOfNodes) {
    NodePool pool;
    const long live = platform::LiveAllocations();
    std::vector<void*> nodes;
    nodes.push_back(pool.AllocateNode(NODE));
    ASSERT_NE(nodes[0], nullptr);
    EXPECT_EQ(platform::LiveAllocations(), live + 2);
    for (std::uint32_t i = 1; i < PER_BLOCK; ++i) {
        nodes.push_back(pool.AllocateNode(NODE));
        ASSERT_NE(nodes.back(), nullptr) << "node " << i;
    }
    EXPECT_EQ(platform::LiveAllocations(), live + 2);
    EXPECT_EQ(pool.BlockCount(), 1u);
    EXPECT_TRUE(NodesAreDisjoint(nodes));

    nodes.push_back(pool.AllocateNode(NODE));
    ASSERT_NE(nodes.back(), nullptr);
    EXPECT_EQ(pool.BlockCount(), 2u);
    EXPECT_EQ(platform::LiveAllocations(), live + 4);
    EXPECT_TRUE(NodesAreDisjoint(nodes));
}

// Nodes given back out of a partly used block are handed out again before
// the pool asks for more memory, and never while a node is still held: the
// block's NODES_PER_BLOCK nodes stay enough for NODES_PER_BLOCK live nodes.
TEST_F(NodePoolTest, GivenBackNodesAreHandedOutAgainBeforeANewBlock) {
    NodePool pool;
    std::vector<void*> held;
    for (int i = 0; i < 3; ++i) held.push_back(pool.AllocateNode(NODE));
    const long live = platform::LiveAllocations();
    pool.FreeNode(held[0], NODE);
    pool.FreeNode(held[2], NODE);
    held = {held[1]};
    while (held.size() < PER_BLOCK) {
        held.push_back(pool.AllocateNode(NODE));
        ASSERT_NE(held.back(), nullptr);
    }
    EXPECT_EQ(platform::LiveAllocations(), live);
    EXPECT_EQ(pool.BlockCount(), 1u);
    EXPECT_TRUE(NodesAreDisjoint(held));
    held.push_back(pool.AllocateNode(NODE));
    EXPECT_EQ(pool.BlockCount(), 2u);
}

// Given back one by one or as one chain, the nodes of two blocks serve as
// many nodes again, each once.
TEST_F(NodePoolTest, GivenBackNodesServeLaterDemandWithoutNewBlocks) {
    for (bool asChain : {false, true}) {
        SCOPED_TRACE(asChain ? "as a chain" : "one by one");
        NodePool pool;
        std::vector<void*> nodes;
        for (std::uint32_t i = 0; i < 2 * PER_BLOCK; ++i) nodes.push_back(pool.AllocateNode(NODE));
        ASSERT_EQ(pool.BlockCount(), 2u);
        if (asChain) {
            for (std::size_t i = 0; i + 1 < nodes.size(); ++i) NodePool::LinkFree(nodes[i], nodes[i + 1]);
            NodePool::LinkFree(nodes.back(), nullptr);
            pool.FreeChain(nodes.front(), nodes.back());
        } else {
            for (void* node : nodes) pool.FreeNode(node, NODE);
        }

        const long before = platform::AllocationCount();
        std::vector<void*> again;
        for (std::uint32_t i = 0; i < 2 * PER_BLOCK; ++i) again.push_back(pool.AllocateNode(NODE));
        EXPECT_EQ(platform::AllocationCount(), before);
        EXPECT_EQ(pool.BlockCount(), 2u);
        EXPECT_TRUE(NodesAreDisjoint(again));
        again.push_back(pool.AllocateNode(NODE));
        EXPECT_EQ(pool.BlockCount(), 3u) << "no node was handed out twice, none was lost";
    }
}

TEST_F(NodePoolTest, RefusedBlockOrRecordLeavesPoolUsable) {
    // 0: the block itself is refused; 1: the block is had, its record is not.
    for (long failAt : {0L, 1L}) {
        SCOPED_TRACE(failAt);
        NodePool pool;
        const long live = platform::LiveAllocations();
        platform::FailAllocationAfter(failAt);
        EXPECT_EQ(pool.AllocateNode(NODE), nullptr);
        EXPECT_EQ(pool.BlockCount(), 0u);
        // A block whose record failed is given back at once.
        EXPECT_EQ(platform::LiveAllocations(), live);

        void* node = pool.AllocateNode(NODE);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(pool.BlockCount(), 1u);
        EXPECT_NE(pool.AllocateNode(NODE), nullptr);
    }
}

TEST_F(NodePoolTest, DestructionFreesEveryBlockEvenWithNodesOut) {
    const long live = platform::LiveAllocations();
    {
        NodePool pool;
        for (std::uint32_t i = 0; i < 3 * PER_BLOCK + 1; ++i) ASSERT_NE(pool.AllocateNode(NODE), nullptr);
        EXPECT_EQ(pool.BlockCount(), 4u);
        EXPECT_EQ(platform::LiveAllocations(), live + 8);
    }
    EXPECT_EQ(platform::LiveAllocations(), live);
}

TEST_F(NodePoolTest, ThreadsSharingThePoolNeverShareANode) {
    NodePool pool;
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 20000;
    std::atomic<bool> clash{false};
    auto work = [&](std::uint32_t id) {
        std::vector<void*> held;
        for (int round = 0; round < ROUNDS; ++round) {
            void* node = pool.AllocateNode(NODE);
            if (node == nullptr) {
                clash = true;
                return;
            }
            // Mark the node past its link word; a node handed to two threads
            // at once shows the other thread's mark.
            std::memcpy(static_cast<std::uint8_t*>(node) + 8, &id, sizeof id);
            held.push_back(node);
            if (held.size() > 64 || round % 3 == 0) {
                for (void* mine : held) {
                    std::uint32_t mark = 0;
                    std::memcpy(&mark, static_cast<std::uint8_t*>(mine) + 8, sizeof mark);
                    if (mark != id) clash = true;
                    pool.FreeNode(mine, NODE);
                }
                held.clear();
            }
        }
        for (void* mine : held) pool.FreeNode(mine, NODE);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(work, static_cast<std::uint32_t>(t + 1));
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(clash.load());
}

std::vector<void*> Chain(void* first) {
    std::vector<void*> nodes;
    for (void* node = first; node != nullptr;) {
        nodes.push_back(node);
        std::memcpy(&node, node, sizeof node);
    }
    return nodes;
}

// A batch is as many free nodes as asked for, or as the free list holds; a
// block is allocated only when no node is free, as for one node at a time.
TEST_F(NodePoolTest, ABatchTakesFreeNodesFirstAndANewBlockOnlyWhenNoneIsFree) {
    NodePool pool;
    std::vector<void*> held = Chain(pool.TakeNodes(NODE, 40));
    EXPECT_EQ(held.size(), 40u);
    EXPECT_EQ(pool.BlockCount(), 1u);
    std::vector<void*> rest = Chain(pool.TakeNodes(NODE, PER_BLOCK));
    EXPECT_EQ(rest.size(), PER_BLOCK - 40) << "only what the block had left";
    EXPECT_EQ(pool.BlockCount(), 1u);
    held.insert(held.end(), rest.begin(), rest.end());
    EXPECT_TRUE(NodesAreDisjoint(held));
    pool.FreeNode(held[7], NODE);
    EXPECT_EQ(Chain(pool.TakeNodes(NODE, 3)), std::vector<void*>{held[7]});
    EXPECT_EQ(pool.BlockCount(), 1u);
    EXPECT_EQ(Chain(pool.TakeNodes(NODE, 3)).size(), 3u);
    EXPECT_EQ(pool.BlockCount(), 2u);

    platform::FailAllocationAfter(0);
    NodePool empty;
    EXPECT_EQ(empty.TakeNodes(NODE, 5), nullptr);
    EXPECT_EQ(Chain(empty.TakeNodes(NODE, 5)).size(), 5u);
}

// A cache hands out the nodes of its batches one by one, takes the next
// batch when one runs out, and gives back what it holds when released or
// destroyed: the pool then serves a whole block again without a new one.
TEST_F(NodePoolTest, ACacheHandsOutItsBatchesAndGivesBackTheRest) {
    NodePool pool;
    std::vector<void*> taken;
    {
        NodeCache cache(pool, NODE);
        for (std::uint32_t i = 0; i < NodeCache::BATCH + 1; ++i) taken.push_back(cache.Take());
        EXPECT_EQ(cache.Held(), NodeCache::BATCH - 1);
        EXPECT_TRUE(NodesAreDisjoint(taken));
        cache.Release();
        EXPECT_EQ(cache.Held(), 0u);
        taken.push_back(cache.Take());
        EXPECT_EQ(cache.Held(), NodeCache::BATCH - 1);
    }
    for (void* node : taken) pool.FreeNode(node, NODE);
    std::vector<void*> all = Chain(pool.TakeNodes(NODE, PER_BLOCK));
    EXPECT_EQ(all.size(), PER_BLOCK);
    EXPECT_EQ(pool.BlockCount(), 1u);

    platform::FailAllocationAfter(0);
    NodeCache starved(pool, NODE);
    EXPECT_EQ(starved.Take(), nullptr);
    EXPECT_NE(starved.Take(), nullptr);
}

}  // namespace
}  // namespace psreader
