// How the index's read connections hold the pages they read, chosen once per process.
#pragma once

namespace norv::index {

// For read connections opened from now on. By default they keep a large cache, which pays off in
// a process that serves query after query; a process that runs one command and exits reads most
// pages once, and copies them into a small cache instead.
void set_readers_read_once(bool once);

}  // namespace norv::index
