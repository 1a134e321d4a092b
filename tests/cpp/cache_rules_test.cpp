// The cache rules on the sizes of the two kinds of machine they were measured
// on: the decisions that ran fastest there stay.
#include <gtest/gtest.h>

#include "statevector/cache_rules.h"

namespace {

constexpr uint64_t KiB = uint64_t{1} << 10, MiB = uint64_t{1} << 20;

// An 8-vCPU Intel Xeon virtual machine: 2 MiB of L2 a core, and the host
// socket's 480 MiB reported as its last level.
constexpr CacheSizes kIntelVm{2 * MiB, 480 * MiB, 8};
// An 8-vCPU AMD EPYC virtual machine: 32 MiB of last level, with the L2 as
// its system reports it (512 KiB) and as the part has it (1 MiB).
constexpr CacheSizes kAmdVm{512 * KiB, 32 * MiB, 8};
constexpr CacheSizes kAmdVmLargeL2{1 * MiB, 32 * MiB, 8};

template <typename T>
BlockingChoice batch_set(const CacheSizes& c, int n) {
    return blocking_choice<T>(c, n, 1, c.threads);
}
template <typename T>
BlockingChoice single_state(const CacheSizes& c, int n) {
    return blocking_choice<T>(c, n, static_cast<int>(c.threads), 1);
}

}  // namespace

TEST(CacheRules, LastLevelShare) {
    EXPECT_EQ(last_level_share(kAmdVm, 8), 32 * MiB);
    EXPECT_EQ(last_level_share(kAmdVm, 2), 8 * MiB);  // a per-core share for each running thread
    EXPECT_EQ(last_level_share(kIntelVm, 8), 0u);     // the host socket's cache: none of it is ours
    EXPECT_EQ(last_level_share(CacheSizes{2 * MiB, 0, 8}, 8), 0u);
    // A large share, real or a host's read by a larger virtual machine, counts
    // 4 MiB a thread.
    EXPECT_EQ(last_level_share(CacheSizes{1 * MiB, 768 * MiB, 16}, 16), 64 * MiB);
    EXPECT_EQ(last_level_share(CacheSizes{2 * MiB, 480 * MiB, 16}, 16), 64 * MiB);
}

// On the Intel machine every batch set of 18 to 20 qubits and every state of
// 24 is blocked, with chunks of 2^15 to 2^17 amplitudes and any plan that
// saves passes; sets that half an L2 holds run gate by gate.
TEST(CacheRules, IntelVmBlocksBatchSetsAndLargeStates) {
    for (int n : {18, 19, 20}) {
        const BlockingChoice d = batch_set<double>(kIntelVm, n);
        EXPECT_TRUE(d.chunk_bits >= 15 && d.chunk_bits <= 17 && d.gates_per_pass == 1) << n << " " << d.chunk_bits;
    }
    for (const BlockingChoice& c : {single_state<double>(kIntelVm, 24), single_state<float>(kIntelVm, 24)})
        EXPECT_TRUE(c.chunk_bits >= 15 && c.chunk_bits <= 17 && c.gates_per_pass == 1) << c.chunk_bits;
    EXPECT_EQ(single_state<double>(kIntelVm, 18).gates_per_pass, 1u);  // no last level counted
    EXPECT_GT(batch_set<double>(kIntelVm, 17).chunk_bits, 0);
    EXPECT_EQ(batch_set<double>(kIntelVm, 16).chunk_bits, 0);  // half an L2: gate by gate
    EXPECT_EQ(batch_set<float>(kIntelVm, 17).chunk_bits, 0);
}

// On the AMD machine: chunks of 2^16 double and 2^17 float amplitudes on 24
// qubits, batch sets of 18 qubits in double gate by gate (the last level
// holds all eight), those of 19 and 20 blocked, and single states the last
// level holds blocked only with ten gates a pass.
TEST(CacheRules, AmdVmKeepsItsMeasuredDecisions) {
    for (const CacheSizes& amd : {kAmdVm, kAmdVmLargeL2}) {
        EXPECT_EQ(single_state<double>(amd, 24).chunk_bits, 16);
        EXPECT_EQ(single_state<float>(amd, 24).chunk_bits, 17);
        EXPECT_EQ(single_state<double>(amd, 24).gates_per_pass, 1u);
        EXPECT_EQ(batch_set<double>(amd, 18).chunk_bits, 0);
        EXPECT_EQ(batch_set<float>(amd, 19).chunk_bits, 0);
        for (int n : {19, 20}) {
            const BlockingChoice d = batch_set<double>(amd, n);
            EXPECT_GT(d.chunk_bits, 0) << n;
            EXPECT_EQ(d.gates_per_pass, 1u) << n;
        }
        EXPECT_EQ(single_state<double>(amd, 21).gates_per_pass, 10u);
        EXPECT_EQ(single_state<double>(amd, 22).gates_per_pass, 1u);
        EXPECT_EQ(single_state<float>(amd, 22).gates_per_pass, 10u);
    }
}

// Chunks always leave every thread of the team one, and states of one chunk
// or less run gate by gate.
TEST(CacheRules, ChunksFitTheState) {
    EXPECT_EQ(single_state<double>(kIntelVm, 10).chunk_bits, 0);
    EXPECT_EQ(blocking_choice<double>(kIntelVm, 12, 1, 1).chunk_bits, 0);  // 12 qubits: one chunk
    EXPECT_EQ(single_state<double>(kAmdVm, 16).chunk_bits, 13);  // lowered to 2^13 for 8 threads
}

// The last level holds what its share holds; the caches, each running
// thread's L2 besides.
TEST(CacheRules, WhatTheCachesHold) {
    EXPECT_TRUE(last_level_holds(kAmdVm, 4 * MiB, 8, 8));  // eight 18-qubit sets in double
    EXPECT_FALSE(last_level_holds(kAmdVm, 8 * MiB, 8, 8));
    EXPECT_TRUE(last_level_holds(kAmdVm, 32 * MiB, 1, 8));
    EXPECT_FALSE(last_level_holds(kIntelVm, 1 * MiB, 1, 8));
    EXPECT_TRUE(caches_hold(kIntelVm, 2 * MiB, 1, 1));     // one core's L2
    EXPECT_TRUE(caches_hold(kIntelVm, 16 * MiB, 1, 8));    // the team's L2s
    EXPECT_FALSE(caches_hold(kIntelVm, 32 * MiB, 1, 8));
    EXPECT_FALSE(caches_hold(kIntelVm, 4 * MiB, 8, 8));    // eight 18-qubit sets in double
    EXPECT_TRUE(caches_hold(kAmdVm, 36 * MiB, 1, 8));
    EXPECT_FALSE(caches_hold(kAmdVm, 64 * MiB, 1, 8));
}
