// The one road for a machine's own files under the vault's `.norv/` (sync state, configuration,
// the runner's lease, caches, settled copies): no note, so no write lock, record or re-index,
// but replaced atomically and durably as every vault file, and never anywhere but below `.norv/`.
#pragma once

#include <string>
#include <string_view>

namespace norv::vault::own {

// Each takes absolute paths; one with no `.norv` folder among its parts is Error::Invalid and
// nothing is touched.

// Replaces (or makes) the file atomically with a full flush and a folder sync, its folders made
// when missing; the content hash.
std::string write(const std::string& abs, std::string_view bytes);
// The same without hashing the bytes, for a large record saved often.
void write_unhashed(const std::string& abs, std::string_view bytes);
// Renames through the held folders (the target's made when missing); `replace` false: never
// over anything there. 0 or the errno value.
int rename(const std::string& abs_from, const std::string& abs_to, bool replace);
// Removes the file (or link) through its held folder; 0 or the errno value.
int remove(const std::string& abs);

}  // namespace norv::vault::own
