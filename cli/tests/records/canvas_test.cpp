// The value form of a canvas edit's result.
#include <gtest/gtest.h>

#include "cli/records/canvas.hpp"

namespace {

TEST(CanvasApplyRecord, ValueFormIsSortedAndOmitsZeroSkipped) {
  // The initializer gives hash, created and changed in that order, but the output is sorted by
  // key. An empty `deleted` still prints as [], unlike a `skipped` of 0.
  norv::canvas::file::ApplyResult r{"h", {"n1"}, {"c1"}, {}, 0};
  EXPECT_EQ(norv::json::compact(norv::cli::records::canvas_apply_json(r)),
            R"({"changed":["c1"],"created":["n1"],"deleted":[],"hash":"h"})");
  r.skipped = 2;
  EXPECT_EQ(norv::json::compact(norv::cli::records::canvas_apply_json(r)),
            R"({"changed":["c1"],"created":["n1"],"deleted":[],"hash":"h","skipped":2})");
}

}  // namespace
