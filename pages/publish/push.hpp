// A publish run: the plan, the uploads the service asks for, and the commit that makes the
// version live.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pages/publish/model.hpp"
#include "service/client.hpp"
#include "service/transport.hpp"

namespace norv::pages::push {

struct PushProgress {
  std::string path;
  unsigned index = 0;
  unsigned count = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
};

struct PushReport {
  std::optional<int64_t> previous_live;
  service::CommitAccepted commit;
  unsigned pages = 0;
  unsigned assets = 0;
  unsigned reused = 0;
  unsigned uploaded = 0;
  uint64_t uploaded_bytes = 0;
  bool unchanged = false;
};

PushReport push(const Vault& vault, service::transport::Transport& transport, const manifest::Manifest& manifest,
                const std::function<void(const PushProgress&)>& progress);

}  // namespace norv::pages::push
