// A pass-through file layer over SQLite's own, whose journal index mappings are backed on disk.
#include "core/index/vfs.hpp"

#include <cerrno>
#include <cstddef>

#include "sqlite3.h"

#include "core/platform/memory.hpp"

namespace norv::index::vfs {

namespace {

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;

// A main database file: our methods in front, the system layer's file right behind them.
struct File {
  sqlite3_file head;
  sqlite3_file* base;
};

constexpr int kHeadSize = int((sizeof(File) + 15) / 16 * 16);

sqlite3_file* base_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->base; }
const sqlite3_io_methods& m(sqlite3_file* f) { return *base_of(f)->pMethods; }

int x_close(sqlite3_file* f) { return m(f).xClose(base_of(f)); }
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) { return m(f).xRead(base_of(f), p, n, off); }
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) { return m(f).xWrite(base_of(f), p, n, off); }
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return m(f).xTruncate(base_of(f), size); }
int x_sync(sqlite3_file* f, int flags) { return m(f).xSync(base_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return m(f).xFileSize(base_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return m(f).xLock(base_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return m(f).xUnlock(base_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return m(f).xCheckReservedLock(base_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) { return m(f).xFileControl(base_of(f), op, arg); }
int x_sector_size(sqlite3_file* f) { return m(f).xSectorSize(base_of(f)); }
int x_device(sqlite3_file* f) { return m(f).xDeviceCharacteristics(base_of(f)); }

int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** pp) {
  if (m(f).iVersion < 2 || !m(f).xShmMap) return SQLITE_IOERR_SHMMAP;
  int rc = m(f).xShmMap(base_of(f), region, size, extend, pp);
  // SQLITE_READONLY and its kin map the file read-only: nothing is stored through such a mapping.
  if (rc != SQLITE_OK || !*pp) return rc;
  if (int err = platform::back_shared_mapping(*pp, size_t(size)); err != 0) {
    *pp = nullptr;
    // Read back by SQLite (the layer's last error) to name the cause.
    errno = err;
    return SQLITE_IOERR_SHMSIZE;
  }
  return SQLITE_OK;
}
int x_shm_lock(sqlite3_file* f, int off, int n, int flags) { return m(f).xShmLock(base_of(f), off, n, flags); }
void x_shm_barrier(sqlite3_file* f) { m(f).xShmBarrier(base_of(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return m(f).xShmUnmap(base_of(f), del); }
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** pp) {
  if (m(f).iVersion < 3 || !m(f).xFetch) {
    *pp = nullptr;
    return SQLITE_OK;
  }
  return m(f).xFetch(base_of(f), off, n, pp);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  if (m(f).iVersion < 3 || !m(f).xUnfetch) return SQLITE_OK;
  return m(f).xUnfetch(base_of(f), off, p);
}

const sqlite3_io_methods kMethods = {
    3,          x_close,      x_read,       x_write,     x_truncate,    x_sync,          x_file_size,
    x_lock,     x_unlock,     x_check_reserved, x_file_control, x_sector_size, x_device, x_shm_map,
    x_shm_lock, x_shm_barrier, x_shm_unmap, x_fetch,     x_unfetch,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* out, int flags, int* out_flags) {
  // Journals and temporary files have no shared index: they are the system layer's own files.
  if (!(flags & SQLITE_OPEN_MAIN_DB)) return g_base->xOpen(g_base, name, out, flags, out_flags);
  auto* file = reinterpret_cast<File*>(out);
  file->head.pMethods = nullptr;
  file->base = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(out) + kHeadSize);
  int rc = g_base->xOpen(g_base, name, file->base, flags, out_flags);
  // SQLite closes a file whose methods are set even when its open failed.
  if (file->base->pMethods) file->head.pMethods = &kMethods;
  return rc;
}

}  // namespace

void install() {
  static const bool done = [] {
    g_base = sqlite3_vfs_find(nullptr);
    if (!g_base) return false;
    g_vfs = *g_base;
    g_vfs.pNext = nullptr;
    g_vfs.zName = "norv";
    g_vfs.szOsFile = kHeadSize + g_base->szOsFile;
    g_vfs.xOpen = x_open;
    return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
  }();
  (void)done;
}

}  // namespace norv::index::vfs
