// The printers of a table-query result: the aligned text table and CSV, shared by the query and
// base commands so both show one layout, and the JSON record of a query run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/query/run.hpp"
#include "core/query/spec.hpp"

namespace norv::cli::commands::query {

// The whole table as text: title, group blocks or plain rows, and the footer.
std::string table_text(const std::optional<std::string>& title, const std::optional<std::string>& group_label,
                       uint64_t limit, const norv::query::QueryResult& result);
// The header line and one line per row; groups, titles and footers are never written.
std::string csv_text(const norv::query::QueryResult& result);

void print_table(const std::optional<std::string>& title, const std::optional<std::string>& group_label,
                 uint64_t limit, const norv::query::QueryResult& result);
void print_csv(const norv::query::QueryResult& result);
void print_spec_table(const norv::query::TableSpec& spec, const norv::query::QueryResult& result);

// The query result record: name, view, columns, total, returned, truncated, rows, groups.
void print_view_result(const norv::query::TableSpec& spec, const norv::query::QueryResult& result);

}  // namespace norv::cli::commands::query
