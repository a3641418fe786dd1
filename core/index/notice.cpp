#include "core/index/notice.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace norv::index {

namespace {
std::mutex sink_mu;
std::atomic<bool> announced{false};
NoticeSink& slot() {
  static NoticeSink s;
  return s;
}
}  // namespace

NoticeSink set_notice_sink(NoticeSink sink) {
  std::lock_guard lock(sink_mu);
  std::swap(slot(), sink);
  return sink;
}

void notice(std::string_view line) {
  NoticeSink s;
  {
    std::lock_guard lock(sink_mu);
    s = slot();
  }
  if (s) s(line);
}

void rebuild_notice(std::string_view line) {
  announced.store(true);
  notice(line);
}

bool rebuild_announced() { return announced.load(); }

}  // namespace norv::index
