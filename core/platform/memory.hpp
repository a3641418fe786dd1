// Handing the heap's freed pages back to the system, for a process that lives long, and giving a
// shared file mapping its blocks before it is written.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Gives every page of a writable shared file mapping its blocks on disk now, so that a later
// store into it cannot fault: a file extended by writing one byte per page has holes wherever the
// file system's blocks are smaller than a page, and a store into a hole on a full disk kills the
// process with SIGBUS. 0 on success or where the system has no such call; otherwise the error
// number, ENOSPC when the file system had no room.
int back_shared_mapping(volatile void* start, size_t bytes);

// The calling thread's stack (it grows down from low + size), taken once per thread; both 0 when
// unknown. Deep recursions over untrusted input compare a local's address with it, so that they
// stop with an error wherever the frames are larger than usual (a sanitizer's, a debug build's)
// or the thread's stack smaller, rather than counting levels alone.
struct StackBounds {
  uintptr_t low = 0;
  size_t size = 0;
};
StackBounds stack_bounds();

}  // namespace norv::platform
