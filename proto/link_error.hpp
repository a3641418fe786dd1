// A failure of the sync link or the blob host client, as the sync library reports it: a
// transport failure ("sync transport: {}") or a refused request ("sync protocol: {}"). The text
// is the message without that prefix; the sync library turns it into its own error type.
#pragma once

#include <stdexcept>
#include <string>

namespace norv::proto {

struct LinkError : std::runtime_error {
  enum class Kind { Transport, Protocol };
  LinkError(Kind k, const std::string& text) : std::runtime_error(text), kind(k) {}
  static LinkError transport(const std::string& text) { return LinkError(Kind::Transport, text); }
  static LinkError protocol(const std::string& text) { return LinkError(Kind::Protocol, text); }
  Kind kind;
};

}  // namespace norv::proto
