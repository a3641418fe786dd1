// Running a table query: one SELECT assembled from the plan, run on a pooled read-only
// connection of the index, decoded into rows of JSON cells, groups and the total before the
// limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/index/index.hpp"
#include "core/json/write.hpp"
#include "core/query/plan.hpp"
#include "core/query/spec.hpp"

namespace norv {
class Vault;
}

namespace norv::query {

struct QueryRow {
  std::string path;
  std::vector<json::Value> cells;
};

struct QueryGroup {
  json::Value key;
  uint64_t count = 0;
  std::vector<uint64_t> row_indices;
  std::vector<std::optional<json::Value>> summaries;  // never filled here
};

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<QueryRow> rows;
  std::vector<QueryGroup> groups;
  int64_t total = 0;
};

// What a run needs beside the index: the declared property types and the shared cache of
// inferred ones (either may be null).
struct RunContext {
  const fm::schema::PropertySchema* schema = nullptr;
  plan::InferredTypes* cache = nullptr;
};

// Reads and validates the spec of a `.table` file of the vault.
TableSpec load_table(const Vault& vault, std::string_view vault_path);

// Validates the spec, then runs it on a pooled reader of the index.
QueryResult run(index::Index& ix, const TableSpec& spec, const RunContext& ctx = {});
// The same on an open vault, with its property schema.
QueryResult run(Vault& vault, const TableSpec& spec, plan::InferredTypes* cache = nullptr);
// Builds and runs the statement on the given connection; `generation` keys the type cache.
QueryResult execute(index::Connection& conn, const TableSpec& spec, const RunContext& ctx,
                    std::function<uint64_t()> generation);

// The statement text and parameters a spec compiles to (what execute runs).
struct Statement {
  std::string sql;
  std::vector<plan::Param> params;
  std::vector<plan::Cell> cells;
  std::optional<plan::Cell> group;
  std::vector<size_t> fm_sources;
  size_t count_position = 0;
};
Statement build_statement(plan::Plan& p, const TableSpec& spec);

json::Value fm_to_json(const types::FmValue& v);

}  // namespace norv::query
