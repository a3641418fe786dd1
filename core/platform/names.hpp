// Names on disk. The vault names a file by the NFC form of each name on its path; a file system
// that keeps names' bytes as given (as Linux's do) can hold a name in another form, often NFD as
// files copied from a Mac are. These find the name on disk that a vault path's name stands for.
// Where the file system itself compares names by their normal form they find nothing more.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::platform::names {

// Whether no name but `name` itself has `name` as its NFC form, told from its bytes alone: plain
// ASCII without the three letters that other characters normalise to (K, ";" and "`").
bool only_itself(std::string_view name);

// The entries of folder `dir` other than `nfc_name` itself whose NFC form is `nfc_name`, in byte
// order; empty when there are none or the folder cannot be read.
std::vector<std::string> others_in(const std::string& dir, std::string_view nfc_name);

// The path on disk of the vault path `vault_path` under `root`: each name as given where a file
// of those bytes exists (so the exact bytes win), else the first name of others_in; the names
// past the first that is missing altogether stay as given. A path of names that only stand for
// themselves comes back joined, with no look at the disk.
std::string on_disk(std::string_view root, std::string_view vault_path);

// The names in `names` (one folder's entries) that share their NFC form with another of them,
// grouped by that form: (NFC form, the names in byte order).
std::vector<std::pair<std::string, std::vector<std::string>>> same_nfc(const std::vector<std::string>& names);

}  // namespace norv::platform::names
