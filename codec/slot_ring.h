#pragma once
// The working memory of one encode or decode call: a ring of slots for its workers.
#include <memory>
#include <new>

#include "codec/band_pool.h"

namespace zub {

// The ring for workers workers (pool_slots_for), or, when memory is short, one slot with workers
// cut to one; empty when not even that could be had. slot_count is set to the slots given.
template <typename slot>
std::unique_ptr<slot[]> allocate_slot_ring(int& workers, int& slot_count) {
    slot_count = pool_slots_for(workers);
    std::unique_ptr<slot[]> ring(new (std::nothrow) slot[static_cast<std::size_t>(slot_count)]);
    if (!ring) {
        workers = 1;
        slot_count = 1;
        ring.reset(new (std::nothrow) slot[1]);
    }
    return ring;
}

}  // namespace zub
