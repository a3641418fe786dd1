// The stand-in sync service: the WebSocket endpoint speaking the sync protocol and its HTTPS
// blob host, both on 127.0.0.1 only. Per vault it keeps the registered key hash, the op log,
// the opaque blobs and the (device, client_op_id) table; the store outlives connections and
// restarts. Switches change its policies, faults break it on purpose, and a snapshot shows
// what it saw. Every loop is bounded and it ends by itself when its lifetime is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/sync/blobhost.hpp"
#include "tests/fakes/sync/faults.hpp"
#include "tests/fakes/sync/server.hpp"

namespace norv::fakes::sync {

// A switch or fault the fake does not know, or a value it cannot take; the text says which.
struct SwitchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How the blob host frames its answers.
enum class BlobMode { Length, Chunked, Close, Continue, NoContent, Redirect, NotFound, Http10, IdleClose, Drip, BadUtf8 };

struct Switches {
  bool seq_per_commit = false;  // every op of a commit shares one seq
  bool stale = true;            // refuse a commit planned before another device's op
  uint64_t storage_limit = uint64_t(1) << 30;
  uint64_t max_file = 0;  // an op larger than this is too_big (0: no limit)
  uint32_t max_ops = 0;   // a commit with more ops gets too_many_ops (0: no limit)
  uint32_t epoch = 0;     // the current key epoch; an older one in a commit gets stale_epoch
  uint64_t url_threshold = 1u << 20;  // files this large move through signed URLs
  uint32_t n_frames = 1;              // binary messages per blob sent over the link
  BlobMode blob_mode = BlobMode::Length;
  std::chrono::milliseconds ping_every{0};  // WebSocket pings from the server (0: none)
  std::chrono::milliseconds quiet{120000};  // a client silent this long is closed
};

class Fake {
 public:
  struct Options {
    bool tls = true;
    std::string cert_pem, key_pem;  // the blob host always needs them
    std::chrono::milliseconds lifetime{60000};
    std::vector<std::string> tokens{"good-token"};
    size_t max_connections = 1000;
    // Asked first about every hello, when set: true or false decides, none leaves the
    // decision to the tokens above. A hosted service behind the same origin answers it from
    // the tokens it issued.
    std::function<std::optional<bool>(const std::string& vault_id, const std::string& token)> authorize;
  };
  explicit Fake(Options options);
  ~Fake();
  Fake(const Fake&) = delete;

  std::string url() const;        // the sync endpoint
  std::string blob_host() const;  // https://127.0.0.1:port

  // Switches and faults by the names the fake's binary takes (without "--"); SwitchError when
  // the name or the value is refused.
  void set(const std::string& name, const std::string& value);
  void fault(const std::string& name, const std::string& arg = "");
  // Drops every connection and listens again after `pause`, keeping the store.
  void restart(std::chrono::milliseconds pause);
  // Registers a vault before any hello with its key hash (base64 text) and, when any are
  // given, the only tokens it accepts (else those of the server).
  void add_vault(const std::string& vault_id, const std::string& key_hash, const std::vector<std::string>& tokens = {});

  // What the fake holds and saw: "head" (of the first vault), "vaults" (per vault: "head",
  // "ops", "blobs" as cid to size, "commits"), "frames" (client text frames in order), "hellos",
  // "connections", "handshakes", "http" (method, target, connection, headers, body size),
  // "http_connections" and "http_closed" (the blob host's, accepted and finished),
  // "pongs", "errors".
  nlohmann::ordered_json snapshot() const;
  // Waits until the blob host's connection numbered `connection` (as in "http") is closed;
  // false at the bound.
  bool wait_http_closed(size_t connection, std::chrono::milliseconds limit) const;
  // The head of the first vault (0 before any).
  int64_t head() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Every switch and fault name with its value form, for the binary's usage text.
std::string switch_help();

}  // namespace norv::fakes::sync
