// The result of a canvas edit as the canvas command prints it (members in declared order) and
// as a JSON value (members in key order); "skipped" appears only when it is not 0.
#pragma once

#include "core/canvas/edit/file.hpp"
#include "core/json/write.hpp"

namespace norv::cli::records {

void print_canvas_apply_result(const canvas::file::ApplyResult& r);
json::Value canvas_apply_json(const canvas::file::ApplyResult& r);

}  // namespace norv::cli::records
