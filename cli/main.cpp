// The norv program: all of it is process entry's.
#include "cli/entry/entry.hpp"

int main(int argc, char** argv) { return norv::cli::entry::process_main(argc, argv); }
