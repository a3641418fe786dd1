// Vault paths. Whatever a user or agent types becomes a vault path (NFC, "/"-separated,
// relative to the root) or a NotInVault/Invalid error; nothing else in the core accepts raw paths.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/fs.hpp"

namespace norv::vault {

// `input` (absolute and under `root`, or relative to it) as a vault path. Dots and repeated
// separators are resolved without touching the disk; symbolic links are not followed.
std::string normalize_path(std::string_view root, std::string_view input);

// The segments `input` names under `root`, resolved as normalize_path resolves them and with its
// NotInVault and "empty vault path" errors. Input holding a NUL byte is Invalid ("contains a
// NUL byte") before anything else. With `require_utf8` a segment that is not UTF-8 is Invalid as
// it is met; segments are not normalised.
std::vector<std::string_view> path_segments(std::string_view root, std::string_view input, bool require_utf8);

// A path a user or agent gave as a vault path: resolved as path_segments does (bytes that are not
// UTF-8 kept as given), each segment put into NFC.
std::string vault_relative_path(std::string_view root, std::string_view input);

// The path on disk of a vault path: each name as the file system holds it, which can be another
// form than the NFC of the vault path (see platform::names::on_disk). No checks: give it
// normalized or indexed paths only.
std::string abs_path(std::string_view root, std::string_view vault_path);

// Milliseconds since the epoch, truncated; nullopt before the epoch or out of range.
std::optional<int64_t> to_ms(int64_t sec, int64_t nsec);
// Modification time in milliseconds; 0 when before the epoch.
int64_t mtime_ms(const struct stat& st);
// Creation (birth) time in milliseconds, else the modification time, else 0.
int64_t ctime_ms(const struct stat& st, const std::optional<platform::fs::Timestamp>& birth);
// The same, reading the birth time of the file at `abs_path`.
int64_t ctime_ms(const std::string& abs_path, const struct stat& st);

}  // namespace norv::vault
