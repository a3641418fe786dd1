// Reading the bootstrap reply.
#include "cli/records/bootstrap.hpp"

#include "core/json/read.hpp"

namespace norv::cli::records {

namespace {

// Being noreturn, it lets the readers below end on a call to it without returning a value.
[[noreturn]] void fail(std::string m) { throw json::JsonReadError(std::move(m)); }

std::string invalid_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}

std::string text(const json::Value& v) {
  if (!v.is_string()) fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// An explicit null counts as absent; any other value must be a string.
std::optional<std::string> opt_text(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  return text(v);
}

uint64_t u64(const json::Value& v) {
  // The unsigned form is tested first so that values above the int64_t maximum are read without
  // passing through a signed type.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    // Only a negative integer gets here, so -3 is reported as an invalid value, while a string or
    // a fraction falls through to the invalid type message below.
    fail("invalid value: integer `" + std::to_string(n) + "`, expected u64");
  }
  fail(invalid_type(v, "u64"));
}

std::string too_many(size_t n) { return "invalid length " + std::to_string(n) + ", expected fewer elements in array"; }

// Accepts an action either as an object with named members or as an array in the order target,
// file, kind, effect, reason. Only the reason may be left out.
Action action_from(const json::Value& v) {
  Action a;
  if (v.is_object()) {
    // A value tree visits members by name; the required ones are checked in declared order.
    std::optional<std::string> target, file, kind, effect;
    // A member of the wrong type throws during this walk, before the checks for missing ones. A
    // null target is therefore an invalid type, not a missing field.
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      if (k == "effect") effect = text(*it);
      else if (k == "file") file = text(*it);
      else if (k == "kind") kind = text(*it);
      else if (k == "reason") a.reason = opt_text(*it);
      else if (k == "target") target = text(*it);
    }
    if (!target) fail("missing field `target`");
    if (!file) fail("missing field `file`");
    if (!kind) fail("missing field `kind`");
    if (!effect) fail("missing field `effect`");
    a.target = *target;
    a.file = *file;
    a.kind = *kind;
    a.effect = *effect;
    return a;
  }
  if (v.is_array()) {
    size_t n = v.size();
    if (n < 4) fail("invalid length " + std::to_string(n) + ", expected struct Action with 5 elements");
    a.target = text(v[0]);
    a.file = text(v[1]);
    a.kind = text(v[2]);
    a.effect = text(v[3]);
    // With four elements the reason stays unset; a fifth may be null or a string.
    if (n >= 5) a.reason = opt_text(v[4]);
    // Tested after the elements are read, so a wrong type among the first five is reported ahead
    // of the excess length.
    if (n > 5) fail(too_many(n));
    return a;
  }
  fail(invalid_type(v, "struct Action"));
}

// Takes the same two forms as an action, but both members are required, so an array must hold
// exactly two elements.
Failure failure_from(const json::Value& v) {
  Failure f;
  if (v.is_object()) {
    std::optional<std::string> file, error;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "error") error = text(*it);
      else if (it.key() == "file") file = text(*it);
    }
    if (!file) fail("missing field `file`");
    if (!error) fail("missing field `error`");
    f.file = *file;
    f.error = *error;
    return f;
  }
  if (v.is_array()) {
    size_t n = v.size();
    if (n < 2) fail("invalid length " + std::to_string(n) + ", expected struct Failure with 2 elements");
    f.file = text(v[0]);
    f.error = text(v[1]);
    if (n > 2) fail(too_many(n));
    return f;
  }
  fail(invalid_type(v, "struct Failure"));
}

}  // namespace

// One bad entry throws away the whole list; no partial result is returned.
std::vector<Action> bootstrap_actions_from_value(const json::Value& v) {
  if (!v.is_array()) fail(invalid_type(v, "a sequence"));
  std::vector<Action> out;
  for (const auto& e : v) out.push_back(action_from(e));
  return out;
}

std::vector<Failure> bootstrap_failures_from_value(const json::Value& v) {
  if (!v.is_array()) fail(invalid_type(v, "a sequence"));
  std::vector<Failure> out;
  for (const auto& e : v) out.push_back(failure_from(e));
  return out;
}

// Unlike the entries inside it, the reply has no required members: whatever is left out keeps its
// default, an empty list or 0. A member that is present must still have the right type, so a null
// "actions" throws.
Reply bootstrap_reply_from_value(const json::Value& v) {
  Reply r;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "actions") r.actions = bootstrap_actions_from_value(*it);
      else if (it.key() == "applied") r.applied = u64(*it);
      else if (it.key() == "failed") r.failed = bootstrap_failures_from_value(*it);
    }
    return r;
  }
  if (v.is_array()) {
    // The positional form is actions, applied, failed and may stop early: an empty array gives a
    // default reply, and a fourth element is refused.
    if (v.size() > 0) r.actions = bootstrap_actions_from_value(v[0]);
    if (v.size() > 1) r.applied = u64(v[1]);
    if (v.size() > 2) r.failed = bootstrap_failures_from_value(v[2]);
    if (v.size() > 3) fail(too_many(v.size()));
    return r;
  }
  fail(invalid_type(v, "struct Reply"));
}

}  // namespace norv::cli::records
