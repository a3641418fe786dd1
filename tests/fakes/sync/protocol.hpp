// The stand-in endpoint's sync behaviour for one connection: hello (token and key hash
// checked), ready with the backlog after since_seq and ops_end, commits given one seq each and
// answered with the blobs still needed, blob uploads stored, want answered with blob frames,
// and ping with pong. The store outlives connections, so a restart keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/sync/server.hpp"

namespace norv::fakes::sync {

struct Store {
  std::string token = "good-token";
  std::string key_hash;  // base64 text; empty accepts any
  uint64_t storage_limit = 1u << 30;
  struct Op {
    int64_t seq;
    std::string device_id;
    std::string json;  // the op frame as sent
  };
  std::mutex m;
  std::vector<Op> ops;
  std::map<std::string, std::string> blobs;  // cid hex to bytes
  std::map<std::pair<std::string, std::string>, int64_t> commits;  // (device, client_op_id) to seq
  std::vector<std::string> frames_in;  // every text frame received
  size_t hellos = 0;
  int64_t head() {
    std::lock_guard lock(m);
    return ops.empty() ? 0 : ops.back().seq;
  }
};

// Runs the protocol on `s` until the client closes or goes quiet for `quiet`.
void serve_protocol(Session& s, Store& store, std::chrono::milliseconds quiet = std::chrono::milliseconds(2000));

}  // namespace norv::fakes::sync
