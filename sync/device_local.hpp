// Files that belong to this device alone: the sync folder (keys of this device's identity,
// its state, lease and stop request) and the index database with its companions. They never
// leave the device and nothing pulled may land on them, whatever the ignore rules say.
#pragma once

#include <string_view>

namespace norv::sync {

bool is_device_local(std::string_view vault_path);

}  // namespace norv::sync
