// The one error type of the sync library. Its message is the whole text the user reads; the
// service commands turn it into the core error before it reaches the command layer.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "proto/cas.hpp"
#include "proto/link_error.hpp"

namespace norv::sync::error {

enum class Kind {
  Core,
  Transport,
  Protocol,
  BlobMismatch,
  Server,
  NotConfigured,
  NoCredentials,
  LeaseHeld,
  StateUnreadable,
  KeyMismatch,
  MissingEpoch,
  KeyRotated,
  SpaceMoved,
};

class Error : public std::exception {
 public:
  // A core failure passed on unchanged.
  Error(norv::error::Error core);  // NOLINT: sync code hands core errors on as they are

  static Error transport(std::string_view message);
  static Error protocol(std::string_view message);
  static Error blob_mismatch(const proto::cas::Cid& cid);
  static Error server(std::string_view code, std::string_view msg);
  static Error not_configured(std::string_view path);
  static Error no_credentials();
  static Error lease_held(uint32_t pid, int64_t age_ms);
  static Error state_unreadable(std::string_view path, std::string_view reason);
  static Error key_mismatch();
  static Error missing_epoch(std::optional<uint32_t> epoch);
  static Error key_rotated();
  static Error space_moved(std::string_view from, std::string_view to);
  // The link's and blob host's failures, which the protocol library reports in its own type
  // because it sits below this one.
  static Error from_link(const proto::LinkError& e);

  Kind kind() const { return kind_; }
  // The core error of a Core error.
  const std::optional<norv::error::Error>& core() const { return core_; }
  // The texts of the variant in the order of its fields (message; code and msg; path and
  // reason; from and to); empty where unused.
  const std::string& first() const { return a_; }
  const std::string& second() const { return b_; }
  const std::optional<proto::cas::Cid>& cid() const { return cid_; }
  uint32_t pid() const { return pid_; }
  int64_t age_ms() const { return age_ms_; }
  const std::optional<uint32_t>& epoch() const { return epoch_; }

  const std::string& message() const { return msg_; }
  const char* what() const noexcept override { return msg_.c_str(); }

  // Core gives back the core error it holds; every other variant becomes Invalid "sync" with
  // the message as its detail.
  norv::error::Error to_core() const;

 private:
  explicit Error(Kind k) : kind_(k) {}
  // An error whose message needs no more than its kind and up to two texts.
  static Error with_text(Kind k, std::string_view a = {}, std::string_view b = {});
  void render();
  Kind kind_;
  std::optional<norv::error::Error> core_;
  std::string a_, b_;
  std::optional<proto::cas::Cid> cid_;
  uint32_t pid_ = 0;
  int64_t age_ms_ = 0;
  std::optional<uint32_t> epoch_;
  std::string msg_;
};

}  // namespace norv::sync::error
