// The process-wide sink of the index's notices and warnings.
#include "core/index/notice.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace norv::index {

namespace {
std::mutex sink_mu;
std::atomic<bool> announced{false};
MessageSink& slot() {
  static MessageSink s;
  return s;
}

// Copies the sink under the lock but calls it after release, so a sink may itself call notice or
// set_message_sink without locking sink_mu twice.
void tell(Message kind, std::string_view line) {
  MessageSink s;
  {
    std::lock_guard lock(sink_mu);
    s = slot();
  }
  if (s) s(kind, line);
}
}  // namespace

MessageSink set_message_sink(MessageSink sink) {
  std::lock_guard lock(sink_mu);
  // The swap leaves the old sink in the parameter, which is then returned.
  std::swap(slot(), sink);
  return sink;
}

void notice(std::string_view line) { tell(Message::Notice, line); }

void warn_user(std::string_view line) { tell(Message::Warning, line); }

void rebuild_notice(std::string_view line) {
  // Set even when no sink is installed.
  announced.store(true);
  notice(line);
}

bool rebuild_announced() { return announced.load(); }

}  // namespace norv::index
