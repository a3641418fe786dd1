// JSON forms of search hits.
#include "core/search/hit.hpp"

#include <cmath>

namespace norv::search {

// Renders one list of hits in two ways: as a json::Value tree for further handling in code, and
// straight into a PrettyWriter as text. Both walk the hits and their snippets in the order given,
// so the caller's ranking survives as array order. Neither shares code with the other, so a field
// added to one form must be added to the other by hand.
json::Value search_hits_json(const std::vector<types::Hit>& hits) {
  json::Value arr = json::Value::array();
  for (const auto& h : hits) {
    json::Value o = json::Value::object();
    o["path"] = h.path;
    o["title"] = h.title ? json::Value(*h.title) : json::Value(nullptr);
    // JSON has no number for infinity or NaN, so null takes their place.
    o["score"] = std::isfinite(h.score) ? json::Value(h.score) : json::Value(nullptr);
    json::Value snippets = json::Value::array();
    for (const auto& s : h.snippets) {
      json::Value so = json::Value::object();
      so["b_start"] = s.b_start;
      so["b_end"] = s.b_end;
      so["text"] = s.text;
      snippets.push_back(std::move(so));
    }
    o["snippets"] = std::move(snippets);
    arr.push_back(std::move(o));
  }
  return arr;
}

void hits_to_pretty(json::PrettyWriter& w, const std::vector<types::Hit>& hits) {
  w.begin_array();
  for (const auto& h : hits) {
    w.begin_item();
    w.begin_object();
    w.field_str("path", h.path);
    w.field_opt_str("title", h.title);
    w.field_f64("score", h.score);  // the writer prints a non-finite float as null
    w.field("snippets");
    w.begin_array();
    for (const auto& s : h.snippets) {
      w.begin_item();
      w.begin_object();
      w.field_u64("b_start", s.b_start);
      w.field_u64("b_end", s.b_end);
      w.field_str("text", s.text);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

}  // namespace norv::search
