// The desktop app's answer to `bootstrap`, read from its JSON value tree: what it planned or
// did, how many files it wrote and which it could not. Unknown members are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/write.hpp"

namespace norv::cli::records {

struct Action {
  std::string target;
  std::string file;
  std::string kind;
  std::string effect;
  std::optional<std::string> reason;
};

struct Failure {
  std::string file;
  std::string error;
};

struct Reply {
  std::vector<Action> actions;
  uint64_t applied = 0;
  std::vector<Failure> failed;
};

// Each throws json::JsonReadError (a message without position).
std::vector<Action> bootstrap_actions_from_value(const json::Value& v);
std::vector<Failure> bootstrap_failures_from_value(const json::Value& v);
Reply bootstrap_reply_from_value(const json::Value& v);

}  // namespace norv::cli::records
