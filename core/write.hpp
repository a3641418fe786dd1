// Durable writes and content hashes. Files in the vault are only ever replaced whole and
// atomically (temporary file beside the target, flush, rename, folder sync); every file is
// identified by the BLAKE3 hash of its bytes. Works on absolute paths; knows nothing of the index.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace norv::write {

// BLAKE3 of the bytes as 64 lower-case hex characters.
std::string hash_bytes(std::string_view bytes);
// Hash of a file's whole contents; Error::Io when it cannot be read.
std::string hash_file(const std::string& abs_path);

// The flush step given the open temporary file descriptor; returns 0 or an errno value.
using FlushStep = std::function<int(int fd)>;

// Atomic replace of `abs_target` by `bytes` with a full flush and a folder sync; returns the hash.
std::string write_atomic(const std::string& abs_target, std::string_view bytes);
std::string write_atomic_with(const std::string& abs_target, std::string_view bytes, const FlushStep& flush);

int full_flush_fd(int fd);
int barrier_flush(int fd);
void full_flush(const std::string& abs_path);
void sync_dir(const std::string& abs_dir);

}  // namespace norv::write
