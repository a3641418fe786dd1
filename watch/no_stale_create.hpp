// An event source that drops create events whose paths are all gone by the time they are
// delivered (a file made and removed again at once): only the removal is worth handling.
#pragma once

#include <memory>

#include "core/platform/events.hpp"

namespace norv::watch {

class NoStaleCreate final : public platform::events::Source {
 public:
  // Builds the wrapped source through `inner`, handing it a filtering copy of `handler`.
  NoStaleCreate(const platform::events::SourceFactory& inner, platform::events::Handler handler);
  void watch(const std::string& root) override { inner_->watch(root); }

  // Whether the filter lets the event through.
  static bool keep(const platform::events::Event& event);

  static platform::events::SourceFactory over(platform::events::SourceFactory inner);

 private:
  std::unique_ptr<platform::events::Source> inner_;
};

}  // namespace norv::watch
