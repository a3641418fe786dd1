// The one error type of the service clients and of publishing: ten variants with fixed texts,
// the seven refusal codes of the publish endpoints with their hints, and the conversion into
// the core error the commands report.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace norv::service::error {

enum class RejectReason { MissingBlob, Quota, PathCollision, UnknownGroup, BadVersion, ReservedWorkspace, ReservedPath };

// The code the service sends, e.g. "path_collision".
std::string_view code(RejectReason r);
// Exact, case-sensitive match of one of the seven codes.
std::optional<RejectReason> reason_from_code(std::string_view code);
// The second line into_core adds.
std::string_view hint(RejectReason r);

enum class Kind { Core, Unreachable, Server, Rejected, Refused, Protocol, NotConfigured, NoPublishToken, NoAccountToken, ConfigUnreadable };

class Error : public std::exception {
 public:
  static Error core(norv::error::Error e);
  static Error unreachable(std::string message);
  static Error server(uint16_t status, std::string message);
  static Error rejected(RejectReason reason, std::string detail);
  static Error refused(std::string code, std::string detail);
  static Error protocol(std::string message);
  static Error not_configured(std::string path);
  static Error no_publish_token();
  static Error no_account_token();
  static Error config_unreadable(std::string path, std::string reason);

  Kind kind() const { return kind_; }
  uint16_t status() const { return status_; }
  RejectReason reason() const { return reason_; }
  // Unreachable/Protocol message, Server message, Rejected/Refused detail, NotConfigured or
  // ConfigUnreadable path.
  const std::string& text() const { return a_; }
  // Refused code, ConfigUnreadable reason.
  const std::string& second() const { return b_; }
  const std::optional<norv::error::Error>& core_error() const { return core_; }

  const std::string& message() const { return msg_; }
  const char* what() const noexcept override { return msg_.c_str(); }

  // The core error for the command layer: Core gives its error back; Rejected adds its hint
  // on a second line; every other variant becomes Invalid{what, its text}.
  norv::error::Error into_core(std::string_view what) const;

 private:
  Error(Kind k, std::string a, std::string b) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}
  void render();
  Kind kind_;
  uint16_t status_ = 0;
  RejectReason reason_ = RejectReason::MissingBlob;
  std::string a_, b_, msg_;
  std::optional<norv::error::Error> core_;
};

}  // namespace norv::service::error
