// ZIP packages read from memory with bounded decompression: every entry is read with a cap on its
// uncompressed size and on its ratio to the compressed size, so a crafted package fails instead of
// exhausting memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::sheet::zip {

inline constexpr uint64_t kMaxEntryBytes = 256ull << 20;
inline constexpr uint64_t kMaxTotalBytes = 1ull << 30;
// Compression ratios above this are only allowed for entries below kRatioFloor bytes.
inline constexpr uint64_t kMaxRatio = 500;
inline constexpr uint64_t kRatioFloor = 1ull << 20;

// Thrown with a description for the caller's message.
struct ZipError {
  std::string what;
};

class Archive {
 public:
  explicit Archive(std::string_view bytes);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Stored names, index for index.
  const std::vector<std::string>& names() const { return names_; }
  // The entry of a part name, compared without case as package part names are.
  std::optional<size_t> index_of(std::string_view name) const;
  bool has(std::string_view name) const;
  // The whole decompressed entry, checksum verified; nothing when there is no such entry.
  std::optional<std::string> read(std::string_view name);
  std::string read_index(size_t index);
  uint64_t total_read() const { return total_; }
  void* handle() const { return zip_; }

 private:
  void* zip_ = nullptr;
  void* source_ = nullptr;
  std::vector<std::string> names_;
  uint64_t total_ = 0;
};

// A new package from `original`: entries named in `replace` take the given content (or are left
// out for nothing), every other entry is copied as stored, compressed bytes unchanged, in order.
std::string rewrite(std::string_view original, const std::map<std::string, std::optional<std::string>>& replace);

}  // namespace norv::sheet::zip
