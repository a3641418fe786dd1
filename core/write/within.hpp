// The folders every write reaches without leaving: below the root of an open vault, a folder is
// opened, made, renamed into and removed from through descriptors walked down from the root, so
// that a folder swapped for a link to elsewhere carries no create, move or delete out of it.
// Elsewhere (a file the user names outside every vault) paths are used as given.
#pragma once

#include <string>

#include "core/write/atomic.hpp"

namespace norv::write {

// Every later write below `root` (resolved, no link among its parts) stays inside it.
void contain_within(const std::string& root);

// The folder at `abs_dir`, open for reading (or for writing into only, where it may not be
// listed), with the folders missing on the way made when `make`. Below a contained root a link
// that leads out of it on the way is Error::NotInVault carrying the vault path; Error::Io
// carrying `abs_dir` for the rest.
Folder open_folder_within(const std::string& abs_dir, bool make);

// A path as its open folder and its name there, for a change of the entry itself.
struct Entry {
  Folder dir;
  std::string name;
};
// The entry at `abs` (which must have a name), its folder opened as open_folder_within does.
Entry entry_within(const std::string& abs, bool make_folder);

// Renames the entry at `abs_from` to `abs_to` (whose folder is made when missing) through
// their held folders; `replace` false: never over anything at the target. 0 or the errno value
// of the rename; the folders' errors are thrown as open_folder_within does.
int rename_within(const std::string& abs_from, const std::string& abs_to, bool replace);
// Removes the file (or link) at `abs` through its held folder; 0 or the errno value.
int remove_within(const std::string& abs);

}  // namespace norv::write
