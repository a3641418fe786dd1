// The process-wide sink of the vault's diagnostic events, and the warnings of writes the index
// could not follow.
#include "core/vault/warning.hpp"

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/index/notice.hpp"

#include <mutex>
#include <string>

namespace norv::vault {

namespace {

// Guards the slot returned by sink_slot(); both functions that touch the slot take this lock
// first.
std::mutex sink_mu;
// The function-local static is built on first use, so a sink can be installed even during another
// file's static initialization.
WarningSink& sink_slot() {
  static WarningSink s;
  return s;
}

}  // namespace

WarningSink set_warning_sink(WarningSink sink) {
  std::lock_guard lock(sink_mu);
  // After the swap the parameter holds the previous sink, which goes back to the caller and so is
  // never destroyed under the lock.
  std::swap(sink_slot(), sink);
  return sink;
}

void emit_warning(const WarningEvent& ev) {
  WarningSink s;
  {
    std::lock_guard lock(sink_mu);
    // Copied so the call below runs unlocked: a sink may itself emit or install a sink without
    // deadlocking. A sink just replaced on another thread can therefore still receive this event.
    s = sink_slot();
  }
  if (s) s(ev);
}

void warn_index_behind(std::string_view doing, std::string_view cause) {
  std::string line = "warning: the index was not updated after ";
  line.append(doing).append(": ").append(cause).append("; it catches up once it can be written (`norv index`)");
  index::warn_user(line);
}

void warn_index_behind(std::string_view doing, const std::exception& e) {
  const auto* err = dynamic_cast<const Error*>(&e);
  // Anything but a corruption Error takes the plain wording with its what() text.
  if (!err || !index::Index::is_corrupt(*err)) return warn_index_behind(doing, e.what());
  std::string line = "warning: the index was not updated after ";
  line.append(doing)
      .append(": the index was damaged (")
      .append(index::Index::damage_of(*err))
      .append("); it was set aside and the next command that reads it builds it anew from the notes");
  index::warn_user(line);
}

}  // namespace norv::vault
