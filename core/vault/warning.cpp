// The process-wide warning sink.
#include "core/vault/warning.hpp"

#include <mutex>

namespace norv::vault {

namespace {

std::mutex sink_mu;
WarningSink& sink_slot() {
  static WarningSink s;
  return s;
}

}  // namespace

WarningSink set_warning_sink(WarningSink sink) {
  std::lock_guard lock(sink_mu);
  std::swap(sink_slot(), sink);
  return sink;
}

void emit_warning(const WarningEvent& ev) {
  WarningSink s;
  {
    std::lock_guard lock(sink_mu);
    s = sink_slot();
  }
  if (s) s(ev);
}

}  // namespace norv::vault
