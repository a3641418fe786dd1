// The norv program: all of it is process entry's.
#include <malloc.h>

#include "cli/entry/entry.hpp"

int main(int argc, char** argv) {
  // A worker thread's heap grows a page at a time, each step a system call that holds the
  // process's memory map while the other workers fault in pages; with a pad it grows in large
  // steps of address space, whose pages still cost nothing until they are touched.
  mallopt(M_TOP_PAD, 16 << 20);
  return norv::cli::entry::process_main(argc, argv);
}
