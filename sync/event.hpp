// What the sync engine tells the user: one event per message, stamped with the time it was
// made, and byte counts written the way sync messages show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv::sync {

enum class EventLevel : uint8_t { Info = 0, Warn = 1, Error = 2 };

std::string_view text_of(EventLevel level);

struct SyncEvent {
  std::string at;  // RFC 3339 UTC; empty when the time cannot be formatted
  EventLevel level = EventLevel::Info;
  std::string message;
  std::optional<std::string> path;

  static SyncEvent make(EventLevel level, std::string message, std::optional<std::string> path = std::nullopt);
  static SyncEvent info(std::string_view message, std::optional<std::string> path = std::nullopt);
};

// "B" under 1 KiB, whole "KB" under 1 MiB, then "MB" and "GB" with two decimals.
std::string human_bytes(uint64_t n);

}  // namespace norv::sync
