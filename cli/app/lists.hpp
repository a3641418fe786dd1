// The fixed value lists of the command line: output shapes, layout choices and calendar
// sources. A member's name is the exact word typed, listed in the help and written as a default.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/source.hpp"

namespace norv::cli::app {

enum class TableFormat { table, json, csv };
enum class SheetShowFormat { table, csv, tsv, json, md };
enum class SheetExportFormat { csv, tsv, xlsx, md };
enum class CanvasReadFormat { outline, json, mermaid };
enum class LayoutAlgo { tree, layered, grid };
enum class LayoutDirection { right, down };
enum class CalendarFormat { text, json };
// The calendar's own sources, named here for the grammar.
using CalendarSource = norv::calendar::Source;

template <class E>
struct ValueList;

#define NORV_VALUE_LIST(E, ...)                                        \
  template <>                                                          \
  struct ValueList<E> {                                                \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  };
NORV_VALUE_LIST(TableFormat, "table", "json", "csv")
NORV_VALUE_LIST(SheetShowFormat, "table", "csv", "tsv", "json", "md")
NORV_VALUE_LIST(SheetExportFormat, "csv", "tsv", "xlsx", "md")
NORV_VALUE_LIST(CanvasReadFormat, "outline", "json", "mermaid")
NORV_VALUE_LIST(LayoutAlgo, "tree", "layered", "grid")
NORV_VALUE_LIST(LayoutDirection, "right", "down")
NORV_VALUE_LIST(CalendarFormat, "text", "json")
NORV_VALUE_LIST(CalendarSource, "events", "tasks", "daily", "notes", "mentions")
#undef NORV_VALUE_LIST

// The members' names in list order.
template <class E>
std::vector<std::string> value_names() {
  return {ValueList<E>::names.begin(), ValueList<E>::names.end()};
}

template <class E>
std::string_view value_name(E e) {
  return ValueList<E>::names[static_cast<size_t>(e)];
}

// Exact, case-sensitive match on the whole text.
template <class E>
std::optional<E> read_value(std::string_view text) {
  for (size_t i = 0; i < ValueList<E>::names.size(); ++i)
    if (ValueList<E>::names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// Default texts computed from a typed default on first use, then kept for the process
// (function-local statics: initialised once even when threads race).
template <auto Member>
const std::string& default_name() {
  static const std::string text(value_name(Member));
  return text;
}

template <uint64_t N>
const std::string& default_number() {
  static const std::string text = std::to_string(N);
  return text;
}

}  // namespace norv::cli::app
