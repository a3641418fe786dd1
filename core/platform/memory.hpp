// Handing the heap's freed pages back to the system, for a process that lives long.
#pragma once

namespace norv::platform {

// Returns the free pages the allocator keeps (in every thread's arena) to the system, so that a
// large reply, once freed, stops counting against the process. A no-op where there is no such call.
void release_free_memory();

}  // namespace norv::platform
