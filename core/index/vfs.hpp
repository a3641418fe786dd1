// The file layer under every index connection: the system's own, except that the pages of the
// journal's shared index (the -shm file) get their disk blocks before SQLite stores into them.
// SQLite grows that file by writing one byte per 4 KiB page; on a file system of 1 KiB blocks the
// rest of each page is a hole, and on a full disk the first store into a hole killed the process
// with SIGBUS. Now the mapping fails with an I/O error naming ENOSPC instead.
#pragma once

namespace norv::index::vfs {

// Makes this layer SQLite's default; once per process, before the first connection opens.
void install();

}  // namespace norv::index::vfs
