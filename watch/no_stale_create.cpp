// The event source that drops creates whose paths are already gone.
#include "watch/no_stale_create.hpp"
#include "core/platform/fs.hpp"

#include <sys/stat.h>

namespace norv::watch {

using platform::events::Event;
using platform::events::Kind;

// The filter sits between the wrapped source and the caller's handler: creates are checked against
// the file system as they arrive, while other events and errors pass unchecked. One path that
// still exists is enough to keep a create, and a create without paths is dropped.
bool NoStaleCreate::keep(const Event& event) {
  if (event.kind != Kind::Create) return true;
  for (const auto& p : event.paths) {
    struct stat st;
    if (platform::fs::status(p, st) == 0) return true;
  }
  return false;
}

NoStaleCreate::NoStaleCreate(const platform::events::SourceFactory& inner, platform::events::Handler handler) {
  platform::events::Handler filtered;
  filtered.error = std::move(handler.error);
  filtered.event = [next = std::move(handler.event)](Event e) {
    if (next && keep(e)) next(std::move(e));
  };
  inner_ = inner(std::move(filtered));
}

platform::events::SourceFactory NoStaleCreate::over(platform::events::SourceFactory inner) {
  // The lambda owns its copy of the inner factory, so it can build several sources.
  return [inner = std::move(inner)](platform::events::Handler h) -> std::unique_ptr<platform::events::Source> {
    return std::make_unique<NoStaleCreate>(inner, std::move(h));
  };
}

}  // namespace norv::watch
