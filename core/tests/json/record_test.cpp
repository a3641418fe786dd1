// Tests of record tables: one table read in object and array form and written in both layouts.
#include "core/json/record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using norv::json::Content;
using norv::json::JsonReadError;
using norv::json::Need;

namespace {

// The defaults are also what a reader leaves behind for an omitted field, and the generated
// comparison lets the round trip check the whole record at once.
struct Rec {
  int64_t n = 0;
  std::optional<std::string> label;
  std::vector<std::string> tags;
  bool operator==(const Rec&) const = default;
};

// Accepts unsigned integers alone, so a string such as `"1"` fails with its own message. It has no
// `present`, which suits a field that is always written.
struct Int {
  static int64_t read(const Content& v) {
    if (v.type != Content::Type::U64) throw JsonReadError("not a count");
    return int64_t(v.u);
  }
  // The writer is a template parameter, so one function serves both the compact and the pretty
  // layout.
  template <class W>
  static void write(W& w, int64_t n) { w.i64(n); }
};
struct Label {
  static std::optional<std::string> read(const Content& v) {
    // Null means no label, which lets the array form hold its place: `[1,null]` reads as a record
    // without one.
    if (v.is_null()) return std::nullopt;
    return v.s;
  }
  static bool present(const std::optional<std::string>& s) { return s.has_value(); }
  // Dereferences without checking, so it relies on `present` having been asked first.
  template <class W>
  static void write(W& w, const std::optional<std::string>& s) { w.str(*s); }
};
struct Tags {
  static std::vector<std::string> read(const Content& v) {
    std::vector<std::string> out;
    for (const auto& i : v.items) out.push_back(i.s);
    return out;
  }
  // An empty list is left out of the output. Reading that back leaves the default empty vector, so
  // the round trip still holds.
  static bool present(const std::vector<std::string>& t) { return !t.empty(); }
  template <class W>
  static void write(W& w, const std::vector<std::string>& t) {
    norv::json::write_array(w, t, [](W& w, const std::string& s) { w.str(s); });
  }
};

// The order of entries is both the order of writing and the position in the array form. `label`
// may be absent from an object, but an array has to reach it; `tags` may be missing from either.
constexpr norv::json::Field<Rec> kRec[] = {
    norv::json::field<&Rec::n, Int>("n"),
    norv::json::field_if<&Rec::label, Label>("label", Need::InArray),
    norv::json::field_if<&Rec::tags, Tags>("tags"),
};

std::string read_error(const std::string& text, bool array) {
  Content c = norv::json::parse_content(text);
  Rec r;
  try {
    // The struct name passed here ends up in the message for an array that is too short.
    if (array) norv::json::read_array(r, kRec, c.items, 0, "struct Rec");
    else norv::json::read_object(r, kRec, c);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(read)";
}

}  // namespace

TEST(JsonRecord, BothLayoutsFromOneTable) {
  struct Case {
    Rec rec;
    const char* compact;
    const char* pretty;
  };
  for (const auto& c : {
           Case{{1, {}, {}}, R"({"n":1})", "{\n  \"n\": 1\n}"},
           Case{{2, "x\"y", {"a", "b"}}, R"({"n":2,"label":"x\"y","tags":["a","b"]})",
                "{\n  \"n\": 2,\n  \"label\": \"x\\\"y\",\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ]\n}"},
       }) {
    norv::json::CompactWriter cw;
    norv::json::write_object(cw, c.rec, kRec);
    EXPECT_EQ(cw.take(), c.compact);
    norv::json::PrettyWriter pw;
    norv::json::write_object(pw, c.rec, kRec);
    EXPECT_EQ(pw.take(), c.pretty);
    // Starts from the defaults, so a field missing from the compact text must compare equal to the
    // empty one in the case.
    Rec back;
    norv::json::read_object(back, kRec, norv::json::parse_content(c.compact));
    EXPECT_EQ(back, c.rec) << c.compact;
  }
}

TEST(JsonRecord, ObjectAndArrayForms) {
  struct Case {
    const char* text;
    bool array;
    const char* error;
  };
  // An object may hold unknown members, even repeated ones, but an array with a fourth element is
  // refused. A bad value is reported as it is read, while a missing `n` can be known only at the
  // end.
  for (const auto& c : {
           Case{R"({"x":[{}],"n":1,"x":2})", false, "(read)"},
           Case{R"({"n":1,"n":1})", false, "duplicate field `n`"},
           Case{R"({"label":"a","n":"1"})", false, "not a count"},
           Case{R"({"label":"a"})", false, "missing field `n`"},
           Case{R"([1,null])", true, "(read)"},
           Case{R"([1,"a",["t"]])", true, "(read)"},
           // The label may be left out of an object but not off the end of the array form.
           Case{R"([1])", true, "invalid length 1, expected struct Rec with 3 elements"},
           Case{R"([1,null,[],4])", true, "invalid length 4, expected 3 elements in sequence"},
       })
    EXPECT_EQ(read_error(c.text, c.array), c.error) << c.text;
}
