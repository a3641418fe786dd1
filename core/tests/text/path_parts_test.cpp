// The segments, the last segment and the folder of a "/"-separated path at its edges: no slash,
// a slash at either end, and a path that is all slash.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/text/path_parts.hpp"

TEST(PathParts, LastSegmentAndFolder) {
  struct Case { const char* path; const char* last; const char* folder; };
  for (auto c : {Case{"", "", ""}, Case{"note.md", "note.md", ""}, Case{"a/b/note.md", "note.md", "a/b"},
                 Case{"a/", "", "a"}, Case{"/a", "a", ""}, Case{"/", "", ""}}) {
    EXPECT_EQ(norv::text::last_segment(c.path), c.last) << c.path;
    EXPECT_EQ(norv::text::folder_of(c.path), c.folder) << c.path;
  }
}

TEST(PathParts, SegmentsKeepEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(norv::text::segments(""), V{""});
  EXPECT_EQ(norv::text::segments("note.md"), V{"note.md"});
  EXPECT_EQ(norv::text::segments("a//b/"), (V{"a", "", "b", ""}));
  EXPECT_EQ(norv::text::segments("/a"), (V{"", "a"}));
}
