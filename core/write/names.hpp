// Free names: where a file would collide with one already in a folder, the first numbered name
// nothing holds yet (a.md, a-2.md, a-3.md, ...). Picked without locking the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv::write {

// The n-th candidate of the collision rule: a.md -> a-2.md, .env -> -2.env, notes -> notes-2,
// "note." -> note-2.
std::string numbered_name(std::string_view name, uint64_t n);
// `name` when nothing of that name is in `abs_dir`, else the first free numbered name.
std::string free_name(const std::string& abs_dir, std::string_view name);

}  // namespace norv::write
