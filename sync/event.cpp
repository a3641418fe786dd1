// Sync events stamped with the time they were made, and byte counts as sync messages show them.
#include "sync/event.hpp"

#include <cmath>
#include <cstdio>

#include "sync/state.hpp"

namespace norv::sync {

std::string_view text_of(EventLevel level) {
  switch (level) {
    case EventLevel::Info: return "info";
    case EventLevel::Warn: return "warn";
    case EventLevel::Error: return "error";
  }
  return "info";
}

SyncEvent SyncEvent::make(EventLevel level, std::string message, std::optional<std::string> path) {
  return SyncEvent{state::now_iso(), level, std::move(message), std::move(path)};
}

SyncEvent SyncEvent::info(std::string_view message, std::optional<std::string> path) {
  return make(EventLevel::Info, std::string(message), std::move(path));
}

namespace {
// Rounds half to even at the given number of decimals, as the printed sizes do.
std::string fixed(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  double r = std::nearbyint(v * scale) / scale;  // the default rounding mode is to nearest, ties to even
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, r);
  return buf;
}
}  // namespace

std::string human_bytes(uint64_t n) {
  constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  if (n < KiB) return std::to_string(n) + " B";
  if (n < MiB) return fixed(double(n) / double(KiB), 0) + " KB";
  if (n < GiB) return fixed(double(n) / double(MiB), 2) + " MB";
  return fixed(double(n) / double(GiB), 2) + " GB";
}

}  // namespace norv::sync
