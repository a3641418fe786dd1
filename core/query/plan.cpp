// The table-query plan and its building blocks. Everything a user writes becomes a bound
// parameter; the SQL text holds only generated aliases, column names and fixed fragments.
#include "core/query/plan.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/query/cell.hpp"
#include "core/time/civil.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::query::plan {

// Turns field names, predicates and comparison values into fragments of one SQLite SELECT: joins,
// select expressions and conditions, each with its parameters in the order of their question
// marks. A name goes through Plan::field, which settles where the value lives and what kind it
// has; cell then reserves a result column for it, while predicate hands it to compare, which
// converts the value with operand. Plan collects joins, columns and aliases as it goes and reuses
// them, so a condition on a relation's field works only in a statement that also carries `joins`.
// Input that cannot be used throws query_error.
const char* const kPseudoNames =
    "file.name, file.path, file.folder, file.ext, file.mtime, file.ctime, file.size, file.tasks, file.tasks_done, "
    "file.tags";

namespace {

std::string_view trim(std::string_view s) { return text::trim_ascii_ws(s); }

// Counts code points by skipping UTF-8 continuation bytes, because SQLite's substr counts
// characters of text, not bytes. "né/" is four bytes but counts as 3; a byte length here would
// make the prefix and suffix tests cut the wrong amount.
int64_t char_count(std::string_view s) {
  int64_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Puts the same text at every {} in a single pass. Inserted text is not scanned again, so the
// result of one call can be the argument of the next.
std::string fill(std::string_view tmpl, std::string_view with) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      out += with;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

// The default stands for Lte. Callers must keep to the six equality and order operators, since a
// list or text operator would also come out as "<=".
std::string_view sign_of(CmpOp op) {
  switch (op) {
    case CmpOp::Eq: return "=";
    case CmpOp::Ne: return "<>";
    case CmpOp::Gt: return ">";
    case CmpOp::Gte: return ">=";
    case CmpOp::Lt: return "<";
    default: return "<=";
  }
}

std::string_view shape_word(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "a mapping";
  if (v.is_number()) return "a number";
  return "a value";
}

// Dates count as text here because they are bound and compared as ISO text, so substring
// operators, the empty-string test and dynamic values apply to them too.
bool text_like(PropType k) { return k != PropType::Number && k != PropType::Checkbox; }

// A decimal number: sign, digits with at most one point, optional exponent; or inf, infinity, nan.
std::optional<double> read_number(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    // from_chars accepts no leading plus, so the sign is taken off here and put back on the way
    // out.
    body.remove_prefix(1);
  }
  std::string l = norv::text::ascii_lower(body);
  if (l == "inf" || l == "infinity") return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (l == "nan") return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0, digits = 0, points = 0;
  for (; i < body.size(); ++i) {
    if (body[i] >= '0' && body[i] <= '9') ++digits;
    else if (body[i] == '.' && points == 0) ++points;
    else break;
  }
  // ".5" and "5." both pass, while "." or an empty string has no digit and is refused.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j, ++exp_digits;
    // Refuses "1e" and "2e+". It also guarantees that a character follows the e, which the
    // overflow branch below relies on.
    if (exp_digits == 0) return std::nullopt;
    i = j;
  }
  // The whole string has to be used up: "12px" stops at the p and is refused, where from_chars
  // alone would accept the 12.
  if (i != body.size()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow is infinity, underflow zero, as a correctly rounded reader gives.
    bool big = false;
    size_t e = body.find_first_of("eE");
    // "1e999" has no minus after its e and becomes infinity; "1e-999" becomes 0.
    big = e == std::string_view::npos || body[e + 1] != '-';
    d = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -d : d;
}

const char* const kDynamicHelp =
    "allowed dynamic values are @today, @today±Nd (also w, m, y), @now and @week; write @@ for a literal @";

// "@today" is dynamic and "@@today" is literal text. A lone "@" counts as dynamic, so
// dynamic_operand rejects it as unknown instead of comparing it as text.
bool is_dynamic(const json::Value& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return !s.empty() && s[0] == '@' && (s.size() == 1 || s[1] != '@');
}

// Expects `whole` to start with "@". The clock is read once, so the date and the time of @now
// belong to the same moment. Exactly one of `day` and `now_text` is set for a known value; neither
// is set for an unknown one.
Operand dynamic_operand(const time::UtcOffset& offset, const std::string& whole, PropType kind, std::string_view field) {
  std::string_view r = std::string_view(whole).substr(1);
  std::string l = norv::text::ascii_lower(r);
  const time::LocalDateTime now = time::now_at(offset);
  const Date today = now.date;
  std::optional<Date> day;
  std::optional<std::string> now_text;
  if (l == "now") {
    now_text = fmt::format("{}T{:02}:{:02}:{:02}", time::day_text(today), now.time.hour, now.time.minute, now.second);
  } else if (l == "week") {
    // Steps back from today by the number that time::weekday gives for it, through day numbers so
    // that month and year borders need no special care.
    day = time::civil_from_days(time::days_from_civil(today) - time::weekday(today));
  } else if (l == "today") {
    day = today;
  } else if (l.size() > 7 && l.compare(0, 5, "today") == 0 && (l[5] == '+' || l[5] == '-')) {
    // For "@today-2w" the rest is "2w", the unit w and the number "2"; n becomes -2 and the shift
    // -14 days.
    std::string_view rest = std::string_view(l).substr(6);
    char unit = rest.empty() ? 0 : rest.back();
    std::string_view num = rest.substr(0, rest.empty() ? 0 : rest.size() - 1);
    bool digits = !num.empty();
    // from_chars would read a minus sign itself, so checking each character is what refuses
    // "@today+-3d".
    for (char c : num) digits = digits && c >= '0' && c <= '9';
    int64_t n = 0;
    bool fits = digits && std::from_chars(num.data(), num.data() + num.size(), n).ec == std::errc();
    if (fits && (unit == 'd' || unit == 'w' || unit == 'm' || unit == 'y')) {
      if (l[5] == '-') n = -n;
      auto times = [](int64_t a, int64_t b) {
        int64_t out;
        // Clamps to the end of the int64 range instead of overflowing. Looking at the sign of a
        // alone is enough because b is 7 or 12.
        if (__builtin_mul_overflow(a, b, &out)) return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        return out;
      };
      if (unit == 'd') day = time::add_days_clamped(today, n);
      else if (unit == 'w') day = time::add_days_clamped(today, times(n, 7));
      else if (unit == 'm') day = time::add_months(today, n);
      else day = time::add_months(today, times(n, 12));
    }
  }
  // Misspelled names, unknown units and counts too large for int64 all end here. This runs before
  // the kind check, so a misspelling on a number property is reported as a misspelling.
  if (!day && !now_text) throw query_error(fmt::format("unknown dynamic value @{}; {}", r, kDynamicHelp));
  if (!text_like(kind))
    throw query_error(fmt::format("{} is a {} property; the dynamic value {} is a date", field,
                                  kind == PropType::Number ? "number" : "checkbox", whole));
  Operand out;
  if (now_text) {
    out.value = *now_text;
  } else if (kind == PropType::Date || kind == PropType::Datetime) {
    // Date kinds keep the day itself so that compare can widen it to a range; other text-like
    // kinds get the day as plain text and match it exactly.
    out.day = day;
  } else {
    out.value = time::day_text(*day);
  }
  return out;
}

// Used for list items, where a day is bound as its text and not widened to a range.
Param as_param(const Operand& o) { return o.day ? Param(time::day_text(*o.day)) : o.value; }

std::string as_text(const Operand& o) {
  if (o.day) return time::day_text(*o.day);
  if (auto* s = std::get_if<std::string>(&o.value)) return *s;
  return {};
}

}  // namespace

// ---- building blocks ------------------------------------------------------------------------------

std::optional<std::pair<std::string, PropType>> file_pseudo_sql(std::string_view name, std::string_view alias,
                                                                 int32_t offset_seconds) {
  // rtrim removes trailing characters found in the path without its slashes, so it stops at the
  // last slash. For "a/b.md" the set is "ab.md", "a/" remains with length 2, and substr from 3
  // gives "b.md". Without a slash nothing remains and the whole path is the name.
  static const char* kName = "substr({}.path, length(rtrim({}.path, replace({}.path, '/', ''))) + 1)";
  if (name == "file.name") return std::pair{fill(kName, alias), PropType::Text};
  if (name == "file.path") return std::pair{fill("{}.path", alias), PropType::Text};
  // Uses the same trick but stops one short of the slash: "a/b.md" gives length 2 - 1 = 1 and so
  // "a". The CASE handles paths without a slash, where that length would be -1.
  if (name == "file.folder")
    return std::pair{fill("CASE WHEN instr({}.path, '/') = 0 THEN '' ELSE substr({}.path, 1, length(rtrim({}.path, "
                          "replace({}.path, '/', ''))) - 1) END",
                          alias),
                     PropType::Text};
  // Applies the last-separator trick to the dots of the file name, so "b.md" gives "md",
  // "x.tar.gz" gives "gz", and a dot in a folder name has no effect.
  if (name == "file.ext")
    return std::pair{fill("CASE WHEN instr({}, '.') = 0 THEN '' ELSE substr({}, length(rtrim({}, replace({}, '.', ''))) "
                          "+ 1) END",
                          fill(kName, alias)),
                     PropType::Text};
  // Stored milliseconds become seconds, shifted by the plan's offset to local time. The format
  // equals the text that @now produces, so the two compare correctly as strings.
  if (name == "file.mtime" || name == "file.ctime")
    return std::pair{fmt::format("strftime('%Y-%m-%dT%H:%M:%S', {}.{} / 1000 + ({}), 'unixepoch')", alias,
                                 name == "file.mtime" ? "mtime_ms" : "ctime_ms", offset_seconds),
                     PropType::Datetime};
  if (name == "file.size") return std::pair{fill("{}.size", alias), PropType::Number};
  if (name == "file.tasks") return std::pair{fill("{}.tasks_total", alias), PropType::Number};
  if (name == "file.tasks_done") return std::pair{fill("{}.tasks_done", alias), PropType::Number};
  return std::nullopt;
}

// Has to agree with the types operand binds and with the columns prop_type counts: a number
// against v_num, an integer against v_bool, ISO text against v_date.
std::string_view value_column(PropType t) {
  switch (t) {
    case PropType::Number: return "v_num";
    case PropType::Checkbox: return "v_bool";
    case PropType::Date:
    case PropType::Datetime: return "v_date";
    default: return "v_text";
  }
}

// For "#work" the parameters are "work", 5 and "work/", so "work" and "work/x" match but
// "workshop" does not. Comparing a substr instead of using LIKE keeps % and _ in a tag literal.
Condition tag_predicate_sql(std::string_view tag) {
  while (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
  std::string prefix = std::string(tag) + "/";
  return Condition{
      "EXISTS (SELECT 1 FROM tags tg WHERE tg.file_id = files.id AND (tg.tag = ? OR substr(tg.tag, 1, ?) = ?))",
      {std::string(tag), char_count(prefix), prefix}};
}

// ---- comparisons ----------------------------------------------------------------------------------

Operand operand(const time::UtcOffset& offset, const json::Value& value, PropType kind, std::string_view field) {
  // Comes before the kinds are told apart, so that "@today" on a number property gets the message
  // about dates and not one about a malformed number.
  if (is_dynamic(value)) return dynamic_operand(offset, value.get_ref<const std::string&>(), kind, field);
  Operand out;
  if (kind == PropType::Number) {
    if (value.is_boolean()) out.value = value.get<bool>() ? 1.0 : 0.0;
    else if (value.is_number()) out.value = value.get<double>();
    else if (value.is_string()) {
      const auto& s = value.get_ref<const std::string&>();
      auto d = read_number(trim(s));
      if (!d) throw query_error(fmt::format("{} is a number property; {} is not a number", field, quote_text(s)));
      out.value = *d;
    } else {
      throw query_error(fmt::format("{} is a number property; {} cannot be compared to it", field, shape_word(value)));
    }
    return out;
  }
  if (kind == PropType::Checkbox) {
    // Checkboxes bind an integer 1 or 0. Besides booleans only the six words below are taken; a
    // JSON number is refused.
    if (value.is_boolean()) out.value = int64_t(value.get<bool>() ? 1 : 0);
    else if (value.is_string()) {
      const auto& s = value.get_ref<const std::string&>();
      std::string l = norv::text::ascii_lower(trim(s));
      if (l == "1" || l == "yes" || l == "true") out.value = int64_t(1);
      else if (l == "0" || l == "no" || l == "false") out.value = int64_t(0);
      else throw query_error(fmt::format("{} is a checkbox property; {} is not true or false", field, quote_text(s)));
    } else {
      throw query_error(fmt::format("{} is a checkbox property; {} cannot be compared to it", field, shape_word(value)));
    }
    return out;
  }
  if (value.is_boolean() || value.is_number()) {
    out.value = display_cell(value);
  } else if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // Drops one of the two leading signs: "@@me" is compared as "@me".
    out.value = s.size() >= 2 && s[0] == '@' && s[1] == '@' ? s.substr(1) : s;
  } else {
    throw query_error(fmt::format("{}: {} cannot be compared to a text property", field, shape_word(value)));
  }
  return out;
}

Condition compare(const time::UtcOffset& offset, std::string_view column, PropType kind, CmpOp op, const json::Value& value,
                  std::string_view field) {
  std::string c(column);
  switch (op) {
    case CmpOp::Eq:
    case CmpOp::Ne:
    case CmpOp::Gt:
    case CmpOp::Gte:
    case CmpOp::Lt:
    case CmpOp::Lte: {
      if (value.is_null())
        throw query_error(fmt::format("{}: comparing to null is ambiguous; use `op: empty` or `op: notempty`", field));
      Operand o = operand(offset, value, kind, field);
      // Without a day the comparison is direct. With one, the column may hold a time after the
      // date, so the operators below work on the half-open range from the day to the next.
      if (!o.day) return Condition{fmt::format("{} {} ?", c, sign_of(op)), {o.value}};
      std::string d = time::day_text(*o.day), next = time::day_text(time::add_days_clamped(*o.day, 1));
      switch (op) {
        case CmpOp::Eq: return Condition{fmt::format("({0} >= ? AND {0} < ?)", c), {d, next}};
        case CmpOp::Ne: return Condition{fmt::format("NOT ({0} >= ? AND {0} < ?)", c), {d, next}};
        // After 2024-05-01 means from 2024-05-02 on, so "2024-05-01T09:30:00" is not greater than
        // that day. Likewise Lte becomes "before the next day", which keeps 09:30 in.
        case CmpOp::Gt: return Condition{fmt::format("{} >= ?", c), {next}};
        case CmpOp::Gte: return Condition{fmt::format("{} >= ?", c), {d}};
        case CmpOp::Lt: return Condition{fmt::format("{} < ?", c), {d}};
        default: return Condition{fmt::format("{} < ?", c), {next}};
      }
    }
    case CmpOp::In:
    case CmpOp::Nin: {
      if (!value.is_array()) throw query_error(fmt::format("{}: `{}` needs a list value", field, cmp_op_keyword(op)));
      // Spelled out as constants: nothing is in an empty list and everything is outside it.
      if (value.empty()) return Condition{op == CmpOp::In ? "0" : "1", {}};
      Condition out;
      std::string marks;
      for (const auto& item : value) {
        // Parameters are added in step with the question marks. A null item is refused by operand,
        // since the null check above covers only the single-value operators.
        out.params.push_back(as_param(operand(offset, item, kind, field)));
        marks += marks.empty() ? "?" : ", ?";
      }
      out.sql = fmt::format("{} IN ({})", c, marks);
      if (op == CmpOp::Nin) out.sql = "NOT " + out.sql;
      return out;
    }
    case CmpOp::Contains:
    case CmpOp::Starts:
    case CmpOp::Ends: {
      if (!text_like(kind))
        throw query_error(fmt::format("{}: `{}` is only valid on text-like properties (this one is {})", field,
                                      cmp_op_keyword(op), types::prop_type_name(kind)));
      std::string t = as_text(operand(offset, value, kind, field));
      // Empty text is contained in everything, so the condition is simply true. On a property,
      // predicate still requires a row with that key.
      if (t.empty()) return Condition{"1", {}};
      if (op == CmpOp::Contains) return Condition{fmt::format("instr(lower({}), lower(?)) > 0", c), {t}};
      // The length parameter comes before the text, as in the SQL. The length is taken in
      // characters to suit substr.
      if (op == CmpOp::Starts) return Condition{fmt::format("lower(substr({}, 1, ?)) = lower(?)", c), {char_count(t), t}};
      // A negative start makes substr count from the end: for "ing" it takes the last 3
      // characters.
      return Condition{fmt::format("lower(substr({}, -?)) = lower(?)", c), {char_count(t), t}};
    }
    case CmpOp::Empty:
    case CmpOp::NotEmpty: {
      // IS NOT NULL gives 0 or 1, never null, so putting NOT in front also works for missing
      // values. NOT binds looser than IS, so the second form needs no parentheses.
      std::string cond = text_like(kind) ? fmt::format("({0} IS NOT NULL AND {0} <> '')", c) : c + " IS NOT NULL";
      return Condition{op == CmpOp::NotEmpty ? cond : "NOT " + cond, {}};
    }
  }
  return Condition{"0", {}};
}

// ---- the plan ---------------------------------------------------------------------------------------

Plan::Plan(index::Connection& conn, const fm::schema::PropertySchema* schema, InferredTypes* cache,
           std::function<uint64_t()> generation, time::UtcOffset off)
    : offset(off),
      offset_seconds(off.total_seconds()),
      conn_(conn),
      schema_(schema),
      cache_(cache),
      generation_(std::move(generation)) {}

// Returns the zero-based index in `select_list`, giving identical expressions one column. Indexes
// stay valid because entries are only appended; `positions` has to change together with the list.
size_t Plan::select(std::string_view expr) {
  auto it = positions.find(std::string(expr));
  if (it != positions.end()) return it->second;
  size_t pos = select_list.size();
  select_list.emplace_back(expr);
  positions.emplace(std::string(expr), pos);
  return pos;
}

// Gives one join for each owner and key. LEFT keeps files that lack the property, and idx = 0
// takes only the first value, so a list property does not multiply the rows.
std::string Plan::prop_join(std::string_view owner, std::string_view key) {
  for (const auto& j : prop_joins)
    if (j.owner == owner && j.key == key) return j.alias;
  std::string alias = fmt::format("p_{}", prop_joins.size());
  joins.push_back(Join{fmt::format("LEFT JOIN props AS {0} ON {0}.file_id = {1}.id AND {0}.key = ? AND {0}.idx = 0",
                                   alias, owner),
                       {std::string(key)}});
  prop_joins.push_back(PropJoin{alias, std::string(owner), std::string(key)});
  return alias;
}

PropType Plan::prop_type(std::string_view key) {
  if (schema_)
    if (const auto* spec = schema_->spec(key)) return spec->type;
  std::string k(key);
  // Looked up before the shared cache, so a key keeps one inferred kind for the life of the plan
  // even if the index changes meanwhile.
  if (auto it = local_types.find(k); it != local_types.end()) return it->second;
  if (cache_ && generation_) {
    uint64_t now = generation_();
    std::shared_lock<std::shared_mutex> read(cache_->lock);
    if (cache_->generation == now) {
      if (auto it = cache_->kinds.find(k); it != cache_->kinds.end()) {
        PropType t = it->second;
        read.unlock();
        local_types.emplace(k, t);
        return t;
      }
    }
  }
  // Read before counting and compared again afterwards, so that counts taken while the index moved
  // on are not published to other plans.
  uint64_t g = generation_ ? generation_() : 0;
  index::Stmt s = conn_.prepare("SELECT count(v_num), count(v_bool), count(v_date) FROM props WHERE key = ?1");
  s.bind(1, key);
  int64_t n = 0, b = 0, d = 0;
  if (s.step()) {
    n = s.col_int(0);
    b = s.col_int(1);
    d = s.col_int(2);
  }
  PropType t = PropType::Text;
  // The most frequent kind wins, and ties go to number, then date, then checkbox: 3 numbers and 5
  // dates give Date, 4 of each give Number. A key with none of these values is Text. Datetime is
  // not inferred; it can come only from the schema.
  if (n > 0 && n >= b && n >= d) t = PropType::Number;
  else if (d > 0 && d >= b) t = PropType::Date;
  else if (b > 0) t = PropType::Checkbox;
  local_types.emplace(k, t);
  if (cache_ && generation_ && generation_() == g) {
    std::unique_lock<std::shared_mutex> write(cache_->lock);
    // The cache holds kinds of a single generation, so entries counted under another one are
    // dropped before this one is added.
    if (cache_->generation != g) {
      cache_->generation = g;
      cache_->kinds.clear();
    }
    cache_->kinds.insert_or_assign(k, t);
  }
  return t;
}

// Follows a relation from its property to the linked file. The relation's own name is the key when
// no property is given. The property join is added first because the ON clause of the files join
// refers to its alias. An undeclared name makes at() throw; field checks for that beforehand.
std::string Plan::join_relation(const Relations& relations, const std::string& name) {
  if (auto it = relation_aliases.find(name); it != relation_aliases.end()) return it->second;
  const Relation& rel = relations.at(name);
  std::string key = rel.prop ? *rel.prop : name;
  std::string p = prop_join("files", key);
  std::string alias = fmt::format("rf_{}", relation_aliases.size());
  std::string t = fill("{}.v_text", p);
  // Strips the link syntax in three steps: "[[notes/a#h|x]]" becomes "notes/a#h|x", then
  // "notes/a#h", then "notes/a". Each CASE repeats its input four times, which works because the
  // text holds no question mark that would need a parameter.
  t = fill("trim({}, '[] ')", t);
  t = fill("CASE WHEN instr({}, '|') > 0 THEN substr({}, 1, instr({}, '|') - 1) ELSE {} END", t);
  t = fill("CASE WHEN instr({}, '#') > 0 THEN substr({}, 1, instr({}, '#') - 1) ELSE {} END", t);
  // The subquery yields at most one id, the earliest matching link in the frontmatter, so a file
  // keeps one row. Without a match the relation's columns are null.
  joins.push_back(Join{fmt::format("LEFT JOIN files AS {0} ON {0}.id = (SELECT l.dst_file FROM links l WHERE l.src = "
                                   "files.id AND l.kind = 'fm' AND l.dst_file IS NOT NULL AND l.dst_path = {1} ORDER BY "
                                   "l.b_start LIMIT 1)",
                                   alias, t),
                       {}});
  relation_aliases.emplace(name, alias);
  return alias;
}

FieldRef Plan::field(const Relations& relations, std::string_view name) {
  FieldRef f;
  if (name.size() >= 5 && name.substr(0, 5) == "file.") {
    if (name == "file.tags") {
      f.kind = FieldRef::Kind::Tags;
      f.owner = "files";
      return f;
    }
    auto pseudo = file_pseudo_sql(name, "files", offset_seconds);
    if (!pseudo) throw query_error(fmt::format("unknown pseudo-property {}; known: {}", name, kPseudoNames));
    f.kind = FieldRef::Kind::Expr;
    f.expr = std::move(pseudo->first);
    f.type = pseudo->second;
    return f;
  }
  // Only the first dot splits the name, so "author.a.b" means key "a.b" on relation author.
  size_t dot = name.find('.');
  auto own_prop = [&](std::string_view key) {
    f.kind = FieldRef::Kind::Prop;
    f.owner = "files";
    f.key = std::string(key);
    f.type = prop_type(key);
    return f;
  };
  if (dot == std::string_view::npos) return own_prop(name);
  std::string r(name.substr(0, dot));
  std::string_view s = name.substr(dot + 1);
  // A declared relation takes precedence over a property whose key contains a dot. Otherwise the
  // full name is accepted if any indexed row has it as its key.
  if (!relations.count(r)) {
    index::Stmt q = conn_.prepare("SELECT count(*) FROM (SELECT 1 FROM props WHERE key = ?1 LIMIT 1)");
    q.bind(1, name);
    int64_t count = q.step() ? q.col_int(0) : 0;
    if (count != 0) return own_prop(name);
    throw query_error(fmt::format(
        "unknown field {}: {} is neither a declared relation nor a property in this vault, and `file` is the only "
        "pseudo-property namespace",
        name, quote_text(r)));
  }
  // Adds joins to the plan as a side effect, so resolving a name is enough to make its alias
  // usable.
  std::string a = join_relation(relations, r);
  if (s == "file.tags") {
    f.kind = FieldRef::Kind::Tags;
    f.owner = a;
    return f;
  }
  if (s.size() >= 5 && s.substr(0, 5) == "file.") {
    auto pseudo = file_pseudo_sql(s, a, offset_seconds);
    if (!pseudo)
      throw query_error(fmt::format("unknown pseudo-property {} on relation {}; known: {}", s, r, kPseudoNames));
    f.kind = FieldRef::Kind::Expr;
    f.expr = std::move(pseudo->first);
    f.type = pseudo->second;
    return f;
  }
  f.kind = FieldRef::Kind::Prop;
  f.owner = a;
  f.key = std::string(s);
  f.type = prop_type(s);
  return f;
}

// An Expr or Tags cell holds a column position. A Prop cell is read from the owner's frontmatter
// JSON instead, and its `source` indexes `fm_sources`, which in turn holds the column position.
Cell Plan::cell(const Relations& relations, std::string_view name) {
  FieldRef f = field(relations, name);
  Cell c;
  switch (f.kind) {
    case FieldRef::Kind::Expr:
      c.kind = Cell::Kind::Expr;
      c.position = select(f.expr);
      c.type = f.type;
      break;
    case FieldRef::Kind::Tags:
      c.kind = Cell::Kind::Tags;
      // Folds all tags into one column separated by character 31, so whoever reads the cell has to
      // split on that character.
      c.position = select(fill("(SELECT group_concat(tgc.tag, char(31)) FROM tags tgc WHERE tgc.file_id = {}.id)", f.owner));
      break;
    case FieldRef::Kind::Prop: {
      c.kind = Cell::Kind::Prop;
      c.key = f.key;
      auto it = source_of.find(f.owner);
      if (it != source_of.end()) {
        c.source = it->second;
      } else {
        // One JSON column per owner serves all its properties; ten cells on the same file add one
        // column.
        fm_sources.push_back(select(f.owner + ".fm_json"));
        c.source = fm_sources.size() - 1;
        source_of.emplace(f.owner, c.source);
      }
      break;
    }
  }
  return c;
}

namespace {

// Negated operators are tested as "no value matches", not "some value differs". With values a and
// b, "not equal a" must fail, yet b alone would satisfy a direct <>. So predicate searches with
// the positive form and negates the EXISTS, which also lets files without the property pass. Must
// cover the same operators as negative.
CmpOp positive(CmpOp op) {
  switch (op) {
    case CmpOp::Ne: return CmpOp::Eq;
    case CmpOp::Nin: return CmpOp::In;
    case CmpOp::Empty: return CmpOp::NotEmpty;
    default: return op;
  }
}

bool negative(CmpOp op) { return op == CmpOp::Ne || op == CmpOp::Nin || op == CmpOp::Empty; }

void append(std::vector<Param>& to, const std::vector<Param>& from) { to.insert(to.end(), from.begin(), from.end()); }

// Builds a full-text query that requires every word: `foo-bar (baz)` becomes `"foo-bar" AND
// "baz"`. Quoting makes words such as OR or NOT plain terms. Input without letters, digits,
// hyphens or underscores gives an empty string, which predicate rejects.
std::string search_match_text(std::string_view x) {
  std::string cleaned;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(x.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(x.data(), i, n, c);
    // Malformed UTF-8 gives a negative c and turns into a space. Quote characters are dropped as
    // well, so the words need no escaping when quoted below.
    bool keep = c == '-' || c == '_' || (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                                     u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE));
    if (keep) cleaned.append(x.data() + start, static_cast<size_t>(i - start));
    else cleaned += ' ';
  }
  std::string out;
  size_t p = 0;
  while (p < cleaned.size()) {
    while (p < cleaned.size() && cleaned[p] == ' ') ++p;
    size_t e = cleaned.find(' ', p);
    if (e == std::string::npos) e = cleaned.size();
    if (e > p) {
      if (!out.empty()) out += " AND ";
      out += '"';
      out.append(cleaned, p, e - p);
      out += '"';
    }
    p = e;
  }
  return out;
}

}  // namespace

Condition Plan::predicate(const TableSpec& spec, const Predicate& p) {
  switch (p.type) {
    case Predicate::Type::Search: {
      std::string m = search_match_text(p.text);
      if (m.empty()) throw query_error(fmt::format("search predicate {} has no searchable terms", quote_text(p.text)));
      return Condition{"files.id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)", {m}};
    }
    case Predicate::Type::Link:
      if (p.direction == LinkDirection::To)
        return Condition{"EXISTS (SELECT 1 FROM links l JOIN files t ON t.id = l.dst_file WHERE l.src = files.id AND "
                         "t.path = ?)",
                         {p.text}};
      return Condition{
          "EXISTS (SELECT 1 FROM links l JOIN files s ON s.id = l.src WHERE l.dst_file = files.id AND s.path = ?)",
          {p.text}};
    case Predicate::Type::Tag: return tag_predicate_sql(p.text);
    case Predicate::Type::All: return combine(spec, p.children, "AND", "1");
    case Predicate::Type::Any: return combine(spec, p.children, "OR", "0");
    case Predicate::Type::Not: {
      Condition c = predicate(spec, p.children.at(0));
      return Condition{"NOT (" + c.sql + ")", std::move(c.params)};
    }
    case Predicate::Type::Prop: break;
  }
  FieldRef f = field(spec.relations, p.text);
  // File expressions have a single value per file, so the operator is applied as it stands,
  // without EXISTS or a flipped sign.
  if (f.kind == FieldRef::Kind::Expr) return compare(offset, f.expr, f.type, p.op, p.value, p.text);
  // The counter makes each subquery's alias unique within the plan, however deeply predicates are
  // nested.
  std::string alias = (f.kind == FieldRef::Kind::Tags ? "tgp_" : "px_") + std::to_string(++alias_counter);
  Condition out;
  if (f.kind == FieldRef::Kind::Tags) {
    Condition c = compare(offset, alias + ".tag", PropType::Text, positive(p.op), p.value, p.text);
    out.sql = fmt::format("EXISTS (SELECT 1 FROM tags {0} WHERE {0}.file_id = {1}.id AND ({2}))", alias, f.owner, c.sql);
    out.params = std::move(c.params);
  } else {
    // There is no idx filter here, unlike in prop_join, so a list property matches when any of its
    // values does.
    Condition c = compare(offset, alias + "." + std::string(value_column(f.type)), f.type, positive(p.op), p.value, p.text);
    out.sql = fmt::format("EXISTS (SELECT 1 FROM props {0} WHERE {0}.file_id = {1}.id AND {0}.key = ? AND ({2}))", alias,
                          f.owner, c.sql);
    // The key's question mark stands before those of the comparison, so its parameter has to go in
    // first.
    out.params.push_back(f.key);
    append(out.params, c.params);
  }
  if (negative(p.op)) out.sql = "NOT " + out.sql;
  return out;
}

// Parameters follow the order of the children, as their SQL does. The outer parentheses keep an OR
// group whole inside an AND. `empty` is the result for no children: "1" for all, "0" for any.
Condition Plan::combine(const TableSpec& spec, const std::vector<Predicate>& children, std::string_view word,
                        std::string_view empty) {
  if (children.empty()) return Condition{std::string(empty), {}};
  Condition out;
  std::string sep = fmt::format(" {} ", word);
  for (size_t i = 0; i < children.size(); ++i) {
    Condition c = predicate(spec, children[i]);
    if (i) out.sql += sep;
    out.sql += c.sql;
    append(out.params, c.params);
  }
  out.sql = "(" + out.sql + ")";
  return out;
}

}  // namespace norv::query::plan
