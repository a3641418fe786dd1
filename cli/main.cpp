// The norv program: all of it is process entry's.
#include "cli/runtime/entry.hpp"

int main(int argc, char** argv) { return norv::cli::runtime::process_main(argc, argv); }
