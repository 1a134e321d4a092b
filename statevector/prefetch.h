// Software prefetch of the kernel loops: the states whose kernels use it, the
// distance ahead of each stream and the helpers that fetch one register's
// line.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "statevector/cache_rules.h"

// True when the kernels on a state of dim amplitudes of T fetch ahead of
// their loads: when its arrays stream from memory.  They do not when the
// caches hold it with the states of the other threads of the enclosing
// region (caches_hold): there the hardware prefetchers keep up, and the
// prefetches only take load slots (13- to 18-qubit states ran their kernels
// 10-25 % faster without on the AMD machine; on the Intel one, 22- and
// 24-qubit states, which prefetch since its last level stopped counting, ran
// their kernels as fast as without, within the run-to-run spread).  A state
// outside a region is walked by the team the thread rule gives it, a chunk or
// a batch set by one thread of a region; a state that one core's L2 holds is
// held whatever runs beside it, which spares the small states of short
// circuits the rest of the rule on every launch.
// prefetch_override, set by tests, decides instead: 1, every walk
// prefetches; -1, none does; 0, as above.
inline int prefetch_override = 0;

template <typename T>
bool streams_from_memory(uint64_t dim) {
    if (prefetch_override != 0) return prefetch_override > 0;
    const uint64_t bytes = 2 * dim * sizeof(T);
    if (bytes <= core_cache_bytes()) return false;
    const uint64_t states = running_states();
    const uint64_t threads =
        states > 1 ? states : static_cast<uint64_t>(std::max(1, region_team(kernel_team_size(std::countr_zero(dim)))));
    return !caches_hold(machine_cache_sizes(), bytes, states, threads);
}

namespace sv_detail {

// Software prefetch.  The last-level cache of a large processor is far away:
// with only two to eight streams per kernel, the hardware prefetchers alone
// leave the loads waiting, so the loops fetch the lines they will read this
// many bytes ahead in each stream.
inline constexpr uint64_t kPrefetchBytes = 8192;

template <typename T>
[[gnu::always_inline]] inline void prefetch_register(const T* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// Elements of T in a 64-byte line, and the prefetch distance in elements.
template <typename T>
inline constexpr uint64_t kLine = 64 / sizeof(T);
template <typename T>
inline constexpr uint64_t kPrefetchAhead = kPrefetchBytes / sizeof(T);

// Prefetches p[j + kPrefetchAhead] when it lies before p[n], the end of the
// range the loop walks (nothing beyond it is fetched).
template <typename T>
[[gnu::always_inline]] inline void prefetch_within(const T* p, uint64_t j, uint64_t n) {
    if (j + kPrefetchAhead<T> < n) prefetch_register(p + j + kPrefetchAhead<T>);
}

}  // namespace sv_detail
