// Handing freed heap pages back, large buffers, backing shared mappings and stack bounds.
#include "core/platform/memory.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace norv::platform {

namespace {

// Resident pages not backed by a file, in bytes; 0 when unknown. The file stays open and is read
// again from its start: opening and scanning it through stdio cost more than a small call.
size_t anonymous_resident() {
  static const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  const ssize_t got = ::pread(fd, buf, sizeof buf - 1, 0);
  if (got <= 0) return 0;
  unsigned long fields[3] = {0, 0, 0};
  const char* p = buf;
  const char* const end = buf + got;
  for (auto& f : fields) {
    while (p < end && *p == ' ') ++p;
    auto [next, ec] = std::from_chars(p, end, f);
    if (ec != std::errc() || next == p) return 0;
    p = next;
  }
  const unsigned long resident = fields[1], shared = fields[2];
  if (shared > resident) return 0;
  return (resident - shared) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

constexpr size_t kHugePage = size_t(2) << 20;

size_t mapped_size(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* map_large_buffer(size_t bytes) {
  if (bytes == 0) return nullptr;
  const size_t len = mapped_size(bytes);
  // Over-mapped by one huge page so that an aligned run of them fits; the ends are given back.
  void* raw = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const size_t tail = start + len + kHugePage - (aligned + len)) ::munmap(reinterpret_cast<void*>(aligned + len), tail);
#ifdef MADV_HUGEPAGE
  (void)::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);  // a hint: 4 KiB pages still work
#endif
  return reinterpret_cast<void*>(aligned);
}

void free_large_buffer(void* buffer, size_t bytes) {
  if (buffer) ::munmap(buffer, mapped_size(bytes));
}

void release_free_memory() {
#if defined(__GLIBC__)
  // Trimming walks every free chunk of every arena and hands back each free page, a cost that
  // grows with the heap: it is done only once the process has grown by a few megabytes since the
  // last trim, which bounds what is kept without paying for it after every small call.
  constexpr size_t kSlack = size_t{4} << 20;
  static size_t after_last_trim = 0;
  const size_t now = anonymous_resident();
  if (now != 0 && after_last_trim != 0 && now < after_last_trim + kSlack) return;
  ::malloc_trim(0);
  after_last_trim = anonymous_resident();
#endif
}

void trim_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

int back_shared_mapping(volatile void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // Faults the pages in writable without storing anything, so other processes' bytes stay.
  for (;;) {
    if (::madvise(const_cast<void*>(start), bytes, MADV_POPULATE_WRITE) == 0) return 0;
    if (errno == EINTR) continue;
    // Older kernels know no such advice: the mapping stays as it was.
    if (errno == EINVAL) return 0;
    // A write fault the file system refused (no block for the page) comes back as EFAULT.
    return errno == EFAULT ? ENOSPC : errno;
  }
#else
  (void)start;
  (void)bytes;
  return 0;
#endif
}

StackBounds stack_bounds() {
  thread_local StackBounds bounds = [] {
    StackBounds found;
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) found = {reinterpret_cast<uintptr_t>(addr), size};
      pthread_attr_destroy(&attr);
    }
#endif
    return found;
  }();
  return bounds;
}

}  // namespace norv::platform
