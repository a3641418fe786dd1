// Note batch lines and the batch report: one NDJSON line read into a BatchOp (strict: unknown
// and repeated members refused, positions on syntax and tag problems), and the report printed
// after a batch ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace norv::cli::records {

namespace batch {
struct Write {
  std::string path, content;
  std::optional<std::string> if_match;
};
struct Append {
  std::string path, content;
};
struct Delete {
  std::string path;
};
struct Move {
  std::string from, to;
};
struct PropSet {
  std::string path, key;
  json::Value value;
};
struct PropRemove {
  std::string path, key;
};
struct SheetSet {
  std::string path, cell, text;
  std::optional<std::string> tab;
};
struct SheetStructural {
  std::string path, edit;
  uint64_t at = 0;
  std::optional<std::string> tab;
};
struct CanvasApply {
  std::string path;
  std::vector<json::Content> ops;  // canvas edit operations, kept as read
  std::optional<std::string> if_match;
};
}  // namespace batch

using BatchOp = std::variant<batch::Write, batch::Append, batch::Delete, batch::Move, batch::PropSet,
                             batch::PropRemove, batch::SheetSet, batch::SheetStructural, batch::CanvasApply>;


// Throws json::JsonReadError; its what() is the message users see.
BatchOp batch_op_from_str(std::string_view line);

struct BatchLineResult {
  uint64_t line = 0;
  bool ok = false;
  std::string path;
  std::optional<std::string> hash;
  std::optional<std::string> error;
};

struct BatchReport {
  uint64_t applied = 0;
  uint64_t failed = 0;
  std::vector<BatchLineResult> results;
};

void batch_report_to_pretty(json::PrettyWriter& w, const BatchReport& r);
void print_batch_result(const BatchReport& r);

}  // namespace norv::cli::records
