// Tests of note template expansion.
#include <gtest/gtest.h>

#include "core/template/template.hpp"

using namespace norv;
using time::Date;

TEST(Template, Expand) {
  // The hour and minute are single digits here, so the "09:07" case shows that {{time}} pads both.
  templates::TemplateCtx ctx{"Plan", "YYYY-MM-DD", Date{2024, 3, 5}, {9, 7}};
  struct Case { const char* in; const char* want; };
  // Names match case-sensitively after trimming, and unknown or unclosed placeholders come back
  // verbatim. Text after "date:" is the format and is not trimmed, so "{{date: YYYY}}" keeps its
  // leading space.
  for (auto c : {Case{"no braces } { here", "no braces } { here"},
                 Case{"# {{title}} made on {{date}}", "# Plan made on 2024-03-05"},
                 Case{"{{ title }}", "Plan"}, Case{"{{Title}}", "{{Title}}"}, Case{"{{title:x}}", "{{title:x}}"},
                 Case{"{{}}", "{{}}"}, Case{"{{ foo bar }}", "{{ foo bar }}"}, Case{"{{date:YYYY}}", "2024"},
                 Case{"{{date: YYYY}}", " 2024"}, Case{"{{date:}}", ""}, Case{"{{time}}", "09:07"},
                 Case{"a {{date", "a {{date"}, Case{"{{a{{b}}", "{{a{{b}}"},
                 Case{"{{yesterday}}", "[[2024-03-04]]"}})
    EXPECT_EQ(templates::expand(c.in, ctx), c.want) << c.in;
  ctx.date = Date{2024, 12, 31};
  EXPECT_EQ(templates::expand("{{tomorrow}} {{yesterday}}", ctx), "[[2025-01-01]] [[2024-12-30]]");
  ctx.date_format = "YYYY/MM/DD";
  // The date is still 2024-12-31, so tomorrow formats as 2025/01/01, and the link keeps only what
  // follows the last slash.
  EXPECT_EQ(templates::expand("{{tomorrow}}", ctx), "[[01]]");
  ctx.date = Date{2024, 3, 1};
  ctx.date_format = "YYYY-MM-DD";
  EXPECT_EQ(templates::expand("{{yesterday}}", ctx), "[[2024-02-29]]");
  // No day follows this one within range, so the placeholder stays as written.
  ctx.date = Date{9999, 12, 31};
  EXPECT_EQ(templates::expand("{{tomorrow}}", ctx), "{{tomorrow}}");
}
