// JSON forms of a `.table` spec for command output: the where tree, one object per predicate,
// and the whole spec, written member by member into the pretty writer in their fixed order.
#pragma once

#include <vector>

#include "core/json/write.hpp"
#include "core/query/spec.hpp"

namespace norv::query {

// One predicate object at the writer's current position.
void where_to_pretty(json::PrettyWriter& w, const Predicate& p);
// The array of predicates, as the value of the member whose key was just written.
void where_list_to_pretty(json::PrettyWriter& w, const std::vector<Predicate>& list);
// The spec object at the writer's current position.
void spec_to_pretty(json::PrettyWriter& w, const TableSpec& spec);

}  // namespace norv::query
