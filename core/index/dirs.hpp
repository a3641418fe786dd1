// Folder rows (table dirs): every folder the tree shows, empty ones included. Row operations
// run in the caller's transaction; Index::sync_dirs brings a subtree in line with a walk.
#pragma once

#include <string_view>

namespace norv::index {
class Tx;
}

namespace norv::index::dirs {

void insert(Tx& tx, std::string_view folder);
// The folder and every folder below it.
void remove_under(Tx& tx, std::string_view folder);

}  // namespace norv::index::dirs
