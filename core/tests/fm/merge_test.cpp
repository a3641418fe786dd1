// Frontmatter three-way merge and the frontmatter guards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/fm/merge.hpp"

using norv::FmValue;
using norv::types::PropMap;
using namespace norv::fm;

namespace {
// Checks the key-by-key merge of two edited property maps against their common base, then the
// guards that refuse unsupported files and put a path into an error. The merge takes a flag that
// settles real conflicts, so the table runs with both settings. The local time offset comes from
// an environment variable, which the tests set or clear before merging.
FmValue t(const char* s) { return FmValue::text(s); }
FmValue n(double d) { return FmValue::number(d); }
FmValue l(std::initializer_list<const char*> xs) {
  norv::types::FmList v;
  for (auto x : xs) v.push_back(t(x));
  return FmValue::list(v);
}
}  // namespace

TEST(FmMerge, OutcomeTable) {
  struct Case {
    const char* name;
    PropMap base, ours, theirs;
    PropMap want_ours_win, want_theirs_win;
  };
  // Rows with two equal results are those where the flag has no say. A deletion beats an unchanged
  // value, but against a changed one the flag decides. Lists are joined with ours first and
  // duplicates dropped: a, b and a, c, b, c give a, b, c. Under a timestamp key the later moment
  // wins; a date and the text " 2024-05-01" are the same moment, so the flag picks which form
  // stays.
  const Case cases[] = {
      {"only ours changed", {{"status", t("open")}}, {{"status", t("done")}}, {{"status", t("open")}},
       {{"status", t("done")}}, {{"status", t("done")}}},
      {"both changed", {{"status", t("open")}}, {{"status", t("done")}}, {{"status", t("final")}},
       {{"status", t("done")}}, {{"status", t("final")}}},
      {"list union", {{"tags", l({"a"})}}, {{"tags", l({"a", "b"})}}, {{"tags", l({"a", "c", "b", "c"})}},
       {{"tags", l({"a", "b", "c"})}}, {{"tags", l({"a", "b", "c"})}}},
      {"ours deleted, theirs changed", {{"old", n(1)}}, {}, {{"old", n(2)}}, {}, {{"old", n(2)}}},
      {"ours deleted, theirs kept", {{"old", n(1)}}, {}, {{"old", n(1)}}, {}, {}},
      {"theirs deleted, ours changed", {{"x", n(1)}}, {{"x", n(5)}}, {}, {{"x", n(5)}}, {}},
      {"theirs deleted, ours kept", {{"x", n(1)}}, {{"x", n(1)}}, {}, {}, {}},
      {"both deleted", {{"x", n(1)}}, {}, {}, {}, {}},
      {"added on one side", {}, {{"a", n(1)}}, {{"b", n(2)}}, {{"a", n(1)}, {"b", n(2)}}, {{"a", n(1)}, {"b", n(2)}}},
      {"added both, equal", {}, {{"a", n(1)}}, {{"a", n(1)}}, {{"a", n(1)}}, {{"a", n(1)}}},
      {"timestamp later wins", {}, {{"updated", FmValue::date("2024-05-01")}}, {{"updated", FmValue::date("2024-05-03")}},
       {{"updated", FmValue::date("2024-05-03")}}, {{"updated", FmValue::date("2024-05-03")}}},
      {"timestamp any case", {}, {{"Updated", FmValue::date("2024-05-03")}}, {{"Updated", FmValue::date("2024-05-01")}},
       {{"Updated", FmValue::date("2024-05-03")}}, {{"Updated", FmValue::date("2024-05-03")}}},
      {"same moment is a tie", {{"modified", t("x")}}, {{"modified", FmValue::date("2024-05-01")}},
       {{"modified", t(" 2024-05-01")}}, {{"modified", FmValue::date("2024-05-01")}}, {{"modified", t(" 2024-05-01")}}},
      {"numbers decided by flag", {}, {{"lastmod", n(200)}}, {{"lastmod", n(100)}}, {{"lastmod", n(200)}},
       {{"lastmod", n(100)}}},
      {"not a timestamp key", {}, {{"lastModified", FmValue::date("2024-05-01")}},
       {{"lastModified", FmValue::date("2024-05-03")}}, {{"lastModified", FmValue::date("2024-05-01")}},
       {{"lastModified", FmValue::date("2024-05-03")}}},
  };
  ::unsetenv("NORV_TZ_OFFSET_MINUTES");
  for (const auto& c : cases) {
    EXPECT_EQ(merge_frontmatter(c.base, c.ours, c.theirs, false), c.want_ours_win) << c.name;
    EXPECT_EQ(merge_frontmatter(c.base, c.ours, c.theirs, true), c.want_theirs_win) << c.name;
  }
  // Merged keys come out in byte order, where "Z" sorts before "a".
  auto keys = merge_frontmatter({}, {{"alpha", n(1)}, {"Zeta", n(2)}}, {}, false);
  EXPECT_EQ(keys.begin()->first, "Zeta");
}

TEST(FmMerge, TimestampZonesAndOffset) {
  // 10:00+02:00 is 08:00Z; the zoneless text is read at the local offset.
  ::setenv("NORV_TZ_OFFSET_MINUTES", "120", 1);
  PropMap o{{"updated", t("2024-05-01T10:00+02:00")}}, th{{"updated", t("2024-05-01T09:00")}};
  // At offset 120, 09:00 local is 07:00Z, earlier than 08:00Z, so ours wins although the flag
  // favours theirs.
  EXPECT_EQ(merge_frontmatter({}, o, th, true), o);
  ::setenv("NORV_TZ_OFFSET_MINUTES", "0", 1);
  // At offset 0 the same text is 09:00Z and theirs wins against the flag. This needs the offset to
  // be read again on each merge, not kept from the first.
  EXPECT_EQ(merge_frontmatter({}, o, th, false), th);
  ::unsetenv("NORV_TZ_OFFSET_MINUTES");
}

TEST(FmGuards, SupportedAndWithPath) {
  EXPECT_NO_THROW(ensure_frontmatter_supported("notes/a.md"));
  // The extension is matched without regard to case.
  EXPECT_NO_THROW(ensure_frontmatter_supported("notes/A.MD"));
  try {
    ensure_frontmatter_supported("notes/a.html");
    ADD_FAILURE() << "html accepted";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "cannot safely edit frontmatter of notes/a.html: html files have no frontmatter; "
                           "properties are a markdown convention");
  }
  auto inv = norv::Error::invalid("x", "y");
  // Errors of another kind pass through unchanged; only the frontmatter error below gets its empty
  // path filled in.
  EXPECT_EQ(with_path(inv, "a.md"), inv);
  EXPECT_EQ(with_path(norv::Error::unsafe_frontmatter("", "why"), "a.md").message(),
            "cannot safely edit frontmatter of a.md: why");
}
