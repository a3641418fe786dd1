// Content hashes. Every file is identified by the BLAKE3 hash of its bytes, written as 64
// lower-case hex characters; a file's hash is that of its whole contents.
#pragma once

#include <string>
#include <string_view>

#include "core/write/read.hpp"

namespace norv::write {

// BLAKE3 of the bytes as 64 lower-case hex characters.
std::string hash_bytes(std::string_view bytes);
// Hash of a file's whole contents; Error::Io when it cannot be read (a missing file included)
// or is not a regular file (a FIFO or a device is refused unread, as read_whole refuses it).
std::string hash_file(const std::string& abs_path, FinalLink link = FinalLink::Follow);

}  // namespace norv::write
