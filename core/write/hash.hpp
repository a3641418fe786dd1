// Content hashes. Every file is identified by the BLAKE3 hash of its bytes, written as 64
// lower-case hex characters; a file's hash is that of its whole contents.
#pragma once

#include <string>
#include <string_view>

namespace norv::write {

// BLAKE3 of the bytes as 64 lower-case hex characters.
std::string hash_bytes(std::string_view bytes);
// Hash of a file's whole contents; Error::Io when it cannot be read (a missing file included).
std::string hash_file(const std::string& abs_path);

}  // namespace norv::write
