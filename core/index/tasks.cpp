// Task paths.
#include "core/index/tasks.hpp"

#include "core/index/index.hpp"

namespace norv::index {

namespace {
// The tag names that mark a task; the placeholders of the tagged part follow this list.
const std::vector<std::string> kTaskTags = {"task"};

// UNION drops duplicates, so a note that is both typed and tagged comes back once. The IS NULL
// tests keep out numbers and dates, whose rows also fill v_text.
std::string statement() {
  std::string sql =
      "SELECT f.path FROM props p JOIN files f ON f.id = p.file_id WHERE p.key = ?1 AND p.idx = 0 AND p.v_text = ?2 "
      "AND p.v_num IS NULL AND p.v_bool IS NULL AND p.v_date IS NULL "
      "UNION SELECT f.path FROM tags t JOIN files f ON f.id = t.file_id WHERE lower(t.tag) IN (";
  // Numbering starts at ?3 because ?1 and ?2 hold the key and its value; one tag gives "IN (?3)".
  for (size_t i = 0; i < kTaskTags.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 3);
  sql += ") ORDER BY 1";
  return sql;
}
}  // namespace

std::vector<std::string> tasks::task_paths(Index& ix) {
  static const std::string sql = statement();
  return ix.with_reader([&](Connection& db) {
    std::vector<std::string> out;
    Stmt s = db.prepare(sql);
    s.bind(1, "type").bind(2, "task");
    // Only the stored tag is lowercased in the query, so entries of kTaskTags must be lowercase to
    // match.
    for (size_t i = 0; i < kTaskTags.size(); ++i) s.bind(static_cast<int>(i + 3), kTaskTags[i]);
    while (s.step()) out.push_back(s.col_text(0));
    return out;
  });
}

}  // namespace norv::index
