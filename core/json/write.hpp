// JSON text writers: numbers, strings, and the pretty (two-space) and compact layouts of value
// trees, plus a pretty writer that records write straight into a buffer in their own member
// order. Knows nothing of vaults; nlohmann's dump differs in float forms, so the text is ours.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::json {

using Value = nlohmann::json;  // objects sorted by key bytes; a second put of a key replaces it

// A value that cannot be written as JSON text (a string that is not UTF-8).
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Shortest round-trip digits; plain notation for decimal exponents -5..15, else d.ddde±X.
// Non-finite values are written as null.
void write_float(std::string& out, double d);
std::string format_float(double d);
// A JSON string; control characters escaped, everything else (non-ASCII, "/") as its bytes.
void write_string(std::string& out, std::string_view s);
// The same quoting without the UTF-8 check, for writers whose text is UTF-8 by construction.
void write_string_unchecked(std::string& out, std::string_view s);
std::string quote(std::string_view s);

void write_compact(std::string& out, const Value& v);
void write_pretty(std::string& out, const Value& v, int depth = 0);
void write_compact(std::string& out, const nlohmann::ordered_json& v);
void write_pretty(std::string& out, const nlohmann::ordered_json& v, int depth = 0);
std::string compact(const Value& v);
std::string pretty(const Value& v);

// Writes a record straight into a buffer, members in the order they are written.
class PrettyWriter {
 public:
  std::string& buffer() { return out_; }
  std::string take() { return std::move(out_); }

  void begin_object();
  void begin_array();
  void end_object();
  void end_array();
  // Starts a member or element: the line break and the indentation.
  void begin_item();
  void key(std::string_view k);

  // Values at the current position.
  void null();
  void boolean(bool b);
  void i64(int64_t n);
  void u64(uint64_t n);
  void f64(double d);
  void str(std::string_view s);
  void opt_str(const std::optional<std::string>& s);
  void value(const Value& v);
  void str_array(const std::vector<std::string>& items);

  // Members of the innermost open object.
  void field_bool(std::string_view k, bool b) { key_item(k); boolean(b); }
  void field_i64(std::string_view k, int64_t n) { key_item(k); i64(n); }
  void field_u64(std::string_view k, uint64_t n) { key_item(k); u64(n); }
  void field_f64(std::string_view k, double d) { key_item(k); f64(d); }
  void field_str(std::string_view k, std::string_view s) { key_item(k); str(s); }
  void field_opt_str(std::string_view k, const std::optional<std::string>& s) { key_item(k); opt_str(s); }
  void field_opt_u32(std::string_view k, const std::optional<uint32_t>& n) {
    key_item(k);
    if (n) u64(*n); else null();
  }
  void field_str_list(std::string_view k, const std::vector<std::string>& items) { key_item(k); str_array(items); }
  void field_opt_str_list(std::string_view k, const std::optional<std::vector<std::string>>& items) {
    key_item(k);
    if (items) str_array(*items); else null();
  }
  void field_opt_values(std::string_view k, const std::vector<std::optional<Value>>& items);
  void field_string_pairs(std::string_view k, const std::vector<std::pair<std::string, std::string>>& pairs);
  void field_value(std::string_view k, const Value& v) { key_item(k); value(v); }
  // Starts a member whose value the caller writes next.
  void field(std::string_view k) { key_item(k); }
  // A value as this writer wrote it before at the same depth, appended unchanged.
  void raw_value(std::string_view text) { out_ += text; done(); }

 private:
  void key_item(std::string_view k) { begin_item(); key(k); }
  void close(char c);
  void done() { filled_ = true; }
  std::string out_;
  int depth_ = 0;
  bool filled_ = false;  // the innermost open container has an item
};

}  // namespace norv::json
