#include "memory/node_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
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

std::uintptr_t Address(void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST_F(NodePoolTest, BlockOfNodesHandedOutInAddressOrder) {
    NodePool pool;
    const long before = platform::AllocationCount();
    void* first = pool.AllocateNode(NODE);
    ASSERT_NE(first, nullptr);
    // One block and its record.
    EXPECT_EQ(platform::AllocationCount() - before, 2);
    EXPECT_EQ(pool.BlockCount(), 1u);

    const long afterFirst = platform::AllocationCount();
    for (std::uint32_t i = 1; i < PER_BLOCK; ++i) {
        void* node = pool.AllocateNode(NODE);
        ASSERT_EQ(Address(node), Address(first) + i * NODE) << "node " << i;
    }
    EXPECT_EQ(platform::AllocationCount(), afterFirst);
    EXPECT_EQ(pool.BlockCount(), 1u);

    void* next = pool.AllocateNode(NODE);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(pool.BlockCount(), 2u);
    const bool insideFirst = Address(next) >= Address(first) && Address(next) < Address(first) + PER_BLOCK * NODE;
    EXPECT_FALSE(insideFirst);
}

TEST_F(NodePoolTest, FreedNodesComeBackLastInFirstOut) {
    NodePool pool;
    void* a = pool.AllocateNode(NODE);
    void* b = pool.AllocateNode(NODE);
    void* c = pool.AllocateNode(NODE);
    pool.FreeNode(a, NODE);
    pool.FreeNode(c, NODE);
    EXPECT_EQ(pool.AllocateNode(NODE), c);
    EXPECT_EQ(pool.AllocateNode(NODE), a);
    // Then the untouched rest of the block.
    EXPECT_EQ(Address(pool.AllocateNode(NODE)), Address(c) + NODE);
    (void)b;
}

TEST_F(NodePoolTest, GivenBackNodesServeLaterDemandWithoutNewBlocks) {
    NodePool pool;
    std::vector<void*> nodes;
    for (std::uint32_t i = 0; i < 2 * PER_BLOCK; ++i) nodes.push_back(pool.AllocateNode(NODE));
    ASSERT_EQ(pool.BlockCount(), 2u);
    for (void* node : nodes) pool.FreeNode(node, NODE);

    const long before = platform::AllocationCount();
    std::set<void*> again;
    for (std::uint32_t i = 0; i < 2 * PER_BLOCK; ++i) again.insert(pool.AllocateNode(NODE));
    EXPECT_EQ(platform::AllocationCount(), before);
    EXPECT_EQ(pool.BlockCount(), 2u);
    EXPECT_EQ(again, std::set<void*>(nodes.begin(), nodes.end()));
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

}  // namespace
}  // namespace psreader
