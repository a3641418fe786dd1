// Handing the heap's freed pages back to the system, for a process that lives long.
#pragma once

#include <cstddef>

namespace norv::platform {

// A large working buffer of its own mapping, backed by huge pages where the system gives them.
// For memory-hard work that touches every page at random (key derivation): with 4 KiB pages
// the page faults and TLB misses cost about as much as the work itself. nullptr when nothing
// can be mapped. Free with free_large_buffer and the same size.
void* map_large_buffer(size_t bytes);
void free_large_buffer(void* buffer, size_t bytes);

// Returns the free pages the allocator keeps (in every thread's arena) to the system, so that a
// large reply, once freed, stops counting against the process; only once the process has grown
// by a few megabytes since it last did. A no-op where there is no such call. Not thread-safe: one
// caller, between requests.
void release_free_memory();

// Returns the free pages of every arena to the system at once; safe from any thread. For a
// pass that has just freed a large working set and is about to grow again.
void trim_free_memory();

}  // namespace norv::platform
