// UUIDs: the one 16-byte id of the vault, the sync protocol, the hosted service and the command
// line. Its text is 36 lower-case characters (8-4-4-4-12 hex digits), which every stored file and
// message uses; the reader also takes 32 digits, the braced form and the urn:uuid: form, either case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norv::uuid {

// The reader's refusal: "UUID parsing failed: " and what was wrong where.
struct UuidParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // 36 lower-case characters, hyphens after 8, 12, 16 and 20 digits.
  std::string to_text() const;
  // Any of the forms above; UuidParseError otherwise.
  static Uuid parse(std::string_view text);

  uint8_t& operator[](size_t i) { return bytes[i]; }
  uint8_t operator[](size_t i) const { return bytes[i]; }
  static constexpr size_t size() { return 16; }
  const uint8_t* begin() const { return bytes.data(); }
  const uint8_t* end() const { return bytes.data() + bytes.size(); }

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;
};

// Uuid::parse without the message: nullopt for text that is no UUID.
std::optional<Uuid> try_parse(std::string_view text);

// For unordered containers keyed by a UUID.
struct Hash {
  size_t operator()(const Uuid& u) const noexcept;
};

}  // namespace norv::uuid
