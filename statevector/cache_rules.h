// The cache sizes a process can trust, and the decisions taken from them:
// the chunk size of blocked runs, which states the caches hold (blocked runs
// of such states must take many gates a pass to pay, and the kernels walk
// them without software prefetch), and which sets of a batch region run gate
// by gate.  Each rule is a function of made-up sizes too, so that tests can
// pin its decisions for each kind of machine it was measured on.
#pragma once

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "statevector/state_vector.h"

struct CacheSizes {
    uint64_t core;        // bytes of one core's own cache (L2)
    uint64_t last_level;  // bytes of the last-level cache as the system reports it (0: none)
    uint64_t threads;     // hardware threads that share it
};

// Bytes of one core's own cache (L2), read once on first use; 256 KiB when
// the system does not say.  A virtual machine reports its cores' L2 truly.
inline uint64_t core_cache_bytes() {
    static const uint64_t bytes = [] {
        const long level2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
        if (level2 > 0) return static_cast<uint64_t>(level2);
        uint64_t size = 0;
        char unit = 0;
        if (FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cache/index2/size", "r")) {
            unsigned long long value = 0;
            if (std::fscanf(f, "%llu%c", &value, &unit) >= 1)
                size = value << (unit == 'K' ? 10 : unit == 'M' ? 20 : 0);
            std::fclose(f);
        }
        return size > 0 ? size : uint64_t{256} << 10;
    }();
    return bytes;
}

// Bytes of the last-level cache as the system reports it, read once on first
// use; 0 when it does not say.  A virtual machine may report the cache of the
// whole host socket here, shared with every other tenant (see
// last_level_share).
inline uint64_t shared_cache_bytes() {
    static const uint64_t bytes = [] {
        const long level3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
        return level3 > 0 ? static_cast<uint64_t>(level3) : uint64_t{0};
    }();
    return bytes;
}

inline CacheSizes machine_cache_sizes() {
    return {core_cache_bytes(), shared_cache_bytes(), static_cast<uint64_t>(std::max(1, hardware_threads))};
}

// The most last-level cache one core of a current x86 server part has to
// itself: 48 MiB (a 16-core part with 768 MiB, two cores to each 96 MiB
// slice).  A report of more per hardware thread is not this machine's cache:
// an 8-vCPU virtual machine on a large Intel host reads the host socket's
// 480 MiB, 60 MiB a thread, shared with every other tenant of that socket.
inline constexpr uint64_t kLargestCoreLastLevel = uint64_t{48} << 20;

// The most last-level cache a thread counts on: 4 MiB, a core's share on the
// common current server parts (32 MiB for each 8 cores on AMD, about 504 MiB
// for 128 cores on Intel).  A larger share reported to a larger virtual
// machine may still be the host's (480 MiB read by 16 vCPUs is 30 MiB each);
// where a core really has more, counting less only blocks states that would
// not need it, which cost the AMD machine nothing measurable (0.92-1.09).
inline constexpr uint64_t kCountedCoreLastLevel = uint64_t{4} << 20;

// Bytes of last-level cache that `threads` running threads can count on: a
// per-core share of the reported cache for each of them (at most
// kCountedCoreLastLevel), and none of a cache that reports more per core than
// any real part has.  On an 8-vCPU AMD virtual machine (32 MiB, 4 MiB a
// thread) 8 threads count all of it, as before; on the 8-vCPU Intel one
// (480 MiB reported) none: there the batch sets of 18 to 20 qubits, which
// counted as held and ran gate by gate, ran 1.2-4.5x faster blocked, and
// 24-qubit states, held too and so blocked only with ten gates a pass, up to
// 3.5x, which a cache holding them would not allow.
inline uint64_t last_level_share(const CacheSizes& c, uint64_t threads) {
    const uint64_t per_thread = c.last_level / std::max<uint64_t>(c.threads, 1);
    if (per_thread > kLargestCoreLastLevel) return 0;
    return std::min(c.last_level, std::max<uint64_t>(threads, 1) * std::min(per_thread, kCountedCoreLastLevel));
}

// True when the last level holds `states` states of state_bytes each, run
// at once on `threads` threads (their share of it, last_level_share).
inline bool last_level_holds(const CacheSizes& c, uint64_t state_bytes, uint64_t states, uint64_t threads) {
    return state_bytes <= last_level_share(c, threads) / std::max<uint64_t>(states, 1);
}

// True when the caches hold them: each thread's own L2 and their share of the
// last level together.
inline bool caches_hold(const CacheSizes& c, uint64_t state_bytes, uint64_t states, uint64_t threads) {
    threads = std::max<uint64_t>(threads, 1);
    return state_bytes <= (threads * c.core + last_level_share(c, threads)) / std::max<uint64_t>(states, 1);
}

// Chunks smaller than this do not pay for their passes.
inline constexpr int kMinChunkBits = 8;

// The largest chunk, both arrays: no machine ran faster with larger ones.
inline constexpr uint64_t kLargestChunkBytes = uint64_t{1} << 20;

// Bits of a chunk of T amplitudes: both arrays of a chunk take a quarter of
// what one core holds near it, its L2 and its share of a last level that
// counts (last_level_share), and at most 1 MiB.
// - On the Intel machine (2 MiB L2, no last level counted) that is 512 KiB,
//   2^15 double or 2^16 float amplitudes.  Over circuits of 18 to 24 qubits
//   and 8 batch sets of 18 to 20, the time of each chunk size over the best
//   of 2^15, 2^16 and 2^17 amplitudes averaged 1.02-1.06 for 512 KiB chunks,
//   1.04-1.08 for 1 MiB ones and 1.17-1.26 for 2 MiB ones (as large as the
//   L2) in double, and in float 1.03-1.10 for 512 KiB, 1.03-1.09 for 1 MiB
//   and 1.05-1.15 for 256 KiB: within the run-to-run spread of the best.
// - On the AMD machine (512 KiB L2 reported, 4 MiB of last level a core)
//   that is 1 MiB, 2^16 double or 2^17 float amplitudes: 24-qubit circuits
//   ran 5-30 % slower with chunks of 2^14 or 2^15 double amplitudes.
template <typename T>
int chunk_bits_for(const CacheSizes& c) {
    const uint64_t chunk = std::min((c.core + last_level_share(c, 1)) / 4, kLargestChunkBytes);
    return std::max(kMinChunkBits, std::bit_width(chunk / (2 * sizeof(T))) - 1);
}

// Chunk bits k lowered so that each of `team` threads has a chunk of a state
// of n qubits; 0 where that leaves fewer than `least` bits or the state is a
// single chunk.
inline int team_chunk_bits(int k, int n, int team, int least) {
    const int spread = std::bit_width(static_cast<unsigned>(std::max(team, 1) - 1));
    k = std::min(k, n - spread);
    return k >= least && k < n ? k : 0;
}

// States of the enclosing region that run at once, one per thread: 1
// outside a region.
inline uint64_t running_states() {
    return omp_in_parallel() ? static_cast<uint64_t>(omp_get_num_threads()) : 1;
}

// How the gates of a state run: chunk_bits 0, gate by gate; else blocked in
// chunks of 2^chunk_bits amplitudes, where a segment's plan must take at
// most one pass over the state for every gates_per_pass of its gates.
struct BlockingChoice {
    int chunk_bits;
    size_t gates_per_pass;
};

// For `states` states of n qubits of T that run at once: one whose passes
// run on `team` threads, or the sets of a batch region, one per thread (team
// 1).  The chunk is lowered so that every thread of the team has one.
// - Sets that the last level holds together run gate by gate: on the AMD
//   machine (8 sets of 18 qubits in double, 32 MiB in its 32 MiB) blocking
//   them at chunk bits 13 to 16 gained nothing (0.92-1.09).  So do sets that
//   half a core's L2 holds: on the Intel machine sets of 16 qubits (1 MiB in
//   double, 512 KiB in float) ran 0.86-1.08x as fast blocked, those of 17 in
//   double (2 MiB) 1.2-1.9x.
// - A single state the last level holds is blocked only with ten gates or
//   more a pass: there (17 to 22 qubits on the AMD machine) blocking gained up
//   to 1.7x with ten or more and lost up to 12 % with seven or eight.
// - Other states gain from any plan with fewer passes than gates.  Their
//   cores' L2s do not count here: on the Intel machine, states of 16 to 20
//   qubits on 8 threads (1 to 16 MiB) ran 1.2-3.2x faster blocked than gate by
//   gate with any plan, and within 5 % of it (up to 14 % once) where a plan
//   took 7 gates a pass (n-local with linear entanglement).
template <typename T>
BlockingChoice blocking_choice(const CacheSizes& c, int n, int team, uint64_t states) {
    team = std::max(team, 1);
    const uint64_t bytes = 2 * state_array_bytes<T>(n);
    const bool held = last_level_holds(c, bytes, states, static_cast<uint64_t>(team) * states);
    if (states > 1 && (held || bytes <= c.core / 2)) return {0, 0};
    const int k = team_chunk_bits(chunk_bits_for<T>(c), n, team, kMinChunkBits);
    if (k == 0) return {0, 0};
    return {k, held ? size_t{10} : size_t{1}};
}
