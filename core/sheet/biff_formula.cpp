// Formula text from the parsed-formula tokens of the binary workbook formats. BIFF8 (xls) and
// BIFF12 (xlsb) share one token set in reverse Polish order; they differ in the width of row and
// column fields and of string lengths. The text is the one a spreadsheet shows: functions the
// formula language lacks keep their names, and references into other sheets name them, so the
// stored result is used only where the engine itself cannot compute the text.
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "core/sheet/formula/expr.hpp"
#include "core/sheet/readers.hpp"
#include "core/text/unicode.hpp"

namespace norv::sheet::readers {

namespace {

// The built-in function table of both formats: its number, name and, for functions always
// stored without an argument count, that count (-1 for those stored with one).
struct Fn {
  uint16_t id;
  const char* name;
  int8_t args;
};
constexpr Fn kFunctions[] = {
    {0, "COUNT", -1}, {1, "IF", -1}, {2, "ISNA", 1}, {3, "ISERROR", 1}, {4, "SUM", -1}, {5, "AVERAGE", -1},
    {6, "MIN", -1}, {7, "MAX", -1}, {8, "ROW", -1}, {9, "COLUMN", -1}, {10, "NA", 0}, {11, "NPV", -1},
    {12, "STDEV", -1}, {13, "DOLLAR", -1}, {14, "FIXED", -1}, {15, "SIN", 1}, {16, "COS", 1}, {17, "TAN", 1},
    {18, "ATAN", 1}, {19, "PI", 0}, {20, "SQRT", 1}, {21, "EXP", 1}, {22, "LN", 1}, {23, "LOG10", 1},
    {24, "ABS", 1}, {25, "INT", 1}, {26, "SIGN", 1}, {27, "ROUND", 2}, {28, "LOOKUP", -1}, {29, "INDEX", -1},
    {30, "REPT", 2}, {31, "MID", 3}, {32, "LEN", 1}, {33, "VALUE", 1}, {34, "TRUE", 0}, {35, "FALSE", 0},
    {36, "AND", -1}, {37, "OR", -1}, {38, "NOT", 1}, {39, "MOD", 2}, {40, "DCOUNT", 3}, {41, "DSUM", 3},
    {42, "DAVERAGE", 3}, {43, "DMIN", 3}, {44, "DMAX", 3}, {45, "DSTDEV", 3}, {46, "VAR", -1}, {47, "DVAR", 3},
    {48, "TEXT", 2}, {49, "LINEST", -1}, {50, "TREND", -1}, {51, "LOGEST", -1}, {52, "GROWTH", -1},
    {56, "PV", -1}, {57, "FV", -1}, {58, "NPER", -1}, {59, "PMT", -1}, {60, "RATE", -1}, {61, "MIRR", 3},
    {62, "IRR", -1}, {63, "RAND", 0}, {64, "MATCH", -1}, {65, "DATE", 3}, {66, "TIME", 3}, {67, "DAY", 1},
    {68, "MONTH", 1}, {69, "YEAR", 1}, {70, "WEEKDAY", -1}, {71, "HOUR", 1}, {72, "MINUTE", 1},
    {73, "SECOND", 1}, {74, "NOW", 0}, {75, "AREAS", 1}, {76, "ROWS", 1}, {77, "COLUMNS", 1},
    {78, "OFFSET", -1}, {82, "SEARCH", -1}, {83, "TRANSPOSE", 1}, {86, "TYPE", 1}, {97, "ATAN2", 2},
    {98, "ASIN", 1}, {99, "ACOS", 1}, {100, "CHOOSE", -1}, {101, "HLOOKUP", -1}, {102, "VLOOKUP", -1},
    {105, "ISREF", 1}, {109, "LOG", -1}, {111, "CHAR", 1}, {112, "LOWER", 1}, {113, "UPPER", 1},
    {114, "PROPER", 1}, {115, "LEFT", -1}, {116, "RIGHT", -1}, {117, "EXACT", 2}, {118, "TRIM", 1},
    {119, "REPLACE", 4}, {120, "SUBSTITUTE", -1}, {121, "CODE", 1}, {124, "FIND", -1}, {125, "CELL", -1},
    {126, "ISERR", 1}, {127, "ISTEXT", 1}, {128, "ISNUMBER", 1}, {129, "ISBLANK", 1}, {130, "T", 1},
    {131, "N", 1}, {140, "DATEVALUE", 1}, {141, "TIMEVALUE", 1}, {142, "SLN", 3}, {143, "SYD", 4},
    {144, "DDB", -1}, {148, "INDIRECT", -1}, {162, "CLEAN", 1}, {163, "MDETERM", 1}, {164, "MINVERSE", 1},
    {165, "MMULT", 2}, {167, "IPMT", -1}, {168, "PPMT", -1}, {169, "COUNTA", -1}, {183, "PRODUCT", -1},
    {184, "FACT", 1}, {189, "DPRODUCT", 3}, {190, "ISNONTEXT", 1}, {193, "STDEVP", -1}, {194, "VARP", -1},
    {195, "DSTDEVP", 3}, {196, "DVARP", 3}, {197, "TRUNC", -1}, {198, "ISLOGICAL", 1}, {199, "DCOUNTA", 3},
    {204, "USDOLLAR", -1}, {205, "FINDB", -1}, {206, "SEARCHB", -1}, {207, "REPLACEB", 4}, {208, "LEFTB", -1},
    {209, "RIGHTB", -1}, {210, "MIDB", 3}, {211, "LENB", 1}, {212, "ROUNDUP", 2}, {213, "ROUNDDOWN", 2},
    {214, "ASC", 1}, {215, "DBCS", 1}, {216, "RANK", -1}, {219, "ADDRESS", -1}, {220, "DAYS360", -1},
    {221, "TODAY", 0}, {222, "VDB", -1}, {227, "MEDIAN", -1}, {228, "SUMPRODUCT", -1}, {229, "SINH", 1},
    {230, "COSH", 1}, {231, "TANH", 1}, {232, "ASINH", 1}, {233, "ACOSH", 1}, {234, "ATANH", 1},
    {235, "DGET", 3}, {244, "INFO", 1}, {247, "DB", -1}, {252, "FREQUENCY", 2}, {261, "ERROR.TYPE", 1},
    {269, "AVEDEV", -1}, {270, "BETADIST", -1}, {271, "GAMMALN", 1}, {272, "BETAINV", -1},
    {273, "BINOMDIST", 4}, {274, "CHIDIST", 2}, {275, "CHIINV", 2}, {276, "COMBIN", 2}, {277, "CONFIDENCE", 3},
    {278, "CRITBINOM", 3}, {279, "EVEN", 1}, {280, "EXPONDIST", 3}, {281, "FDIST", 3}, {282, "FINV", 3},
    {283, "FISHER", 1}, {284, "FISHERINV", 1}, {285, "FLOOR", 2}, {286, "GAMMADIST", 4}, {287, "GAMMAINV", 3},
    {288, "CEILING", 2}, {289, "HYPGEOMDIST", 4}, {290, "LOGNORMDIST", 3}, {291, "LOGINV", 3},
    {292, "NEGBINOMDIST", 3}, {293, "NORMDIST", 4}, {294, "NORMSDIST", 1}, {295, "NORMINV", 3},
    {296, "NORMSINV", 1}, {297, "STANDARDIZE", 3}, {298, "ODD", 1}, {299, "PERMUT", 2}, {300, "POISSON", 3},
    {301, "TDIST", 3}, {302, "WEIBULL", 4}, {303, "SUMXMY2", 2}, {304, "SUMX2MY2", 2}, {305, "SUMX2PY2", 2},
    {306, "CHITEST", 2}, {307, "CORREL", 2}, {308, "COVAR", 2}, {309, "FORECAST", 3}, {310, "FTEST", 2},
    {311, "INTERCEPT", 2}, {312, "PEARSON", 2}, {313, "RSQ", 2}, {314, "STEYX", 2}, {315, "SLOPE", 2},
    {316, "TTEST", 4}, {317, "PROB", -1}, {318, "DEVSQ", -1}, {319, "GEOMEAN", -1}, {320, "HARMEAN", -1},
    {321, "SUMSQ", -1}, {322, "KURT", -1}, {323, "SKEW", -1}, {324, "ZTEST", -1}, {325, "LARGE", 2},
    {326, "SMALL", 2}, {327, "QUARTILE", 2}, {328, "PERCENTILE", 2}, {329, "PERCENTRANK", -1},
    {330, "MODE", -1}, {331, "TRIMMEAN", 2}, {332, "TINV", 2}, {336, "CONCATENATE", -1}, {337, "POWER", 2},
    {342, "RADIANS", 1}, {343, "DEGREES", 1}, {344, "SUBTOTAL", -1}, {345, "SUMIF", -1}, {346, "COUNTIF", 2},
    {347, "COUNTBLANK", 1}, {350, "ISPMT", 4}, {351, "DATEDIF", 3}, {352, "DATESTRING", 1},
    {353, "NUMBERSTRING", 2}, {354, "ROMAN", -1}, {358, "GETPIVOTDATA", -1}, {359, "HYPERLINK", -1},
    {360, "PHONETIC", 1}, {361, "AVERAGEA", -1}, {362, "MAXA", -1}, {363, "MINA", -1}, {364, "STDEVPA", -1},
    {365, "VARPA", -1}, {366, "STDEVA", -1}, {367, "VARA", -1}, {368, "BAHTTEXT", 1},
    // Only BIFF12 numbers these; BIFF8 reaches them through names.
    {379, "RTD", -1}, {380, "CUBEVALUE", -1}, {381, "CUBEMEMBER", -1}, {382, "CUBEMEMBERPROPERTY", -1},
    {383, "CUBERANKEDMEMBER", -1}, {384, "HEX2BIN", -1}, {385, "HEX2DEC", 1}, {386, "HEX2OCT", -1},
    {387, "DEC2BIN", -1}, {388, "DEC2HEX", -1}, {389, "DEC2OCT", -1}, {390, "OCT2BIN", -1},
    {391, "OCT2HEX", -1}, {392, "OCT2DEC", 1}, {393, "BIN2DEC", 1}, {394, "BIN2OCT", -1}, {395, "BIN2HEX", -1},
    {396, "IMSUB", 2}, {397, "IMDIV", 2}, {398, "IMPOWER", 2}, {399, "IMABS", 1}, {400, "IMSQRT", 1},
    {401, "IMLN", 1}, {402, "IMLOG2", 1}, {403, "IMLOG10", 1}, {404, "IMSIN", 1}, {405, "IMCOS", 1},
    {406, "IMEXP", 1}, {407, "IMARGUMENT", 1}, {408, "IMCONJUGATE", 1}, {409, "IMAGINARY", 1},
    {410, "IMREAL", 1}, {411, "COMPLEX", -1}, {412, "IMSUM", -1}, {413, "IMPRODUCT", -1},
    {414, "SERIESSUM", 4}, {415, "FACTDOUBLE", 1}, {416, "SQRTPI", 1}, {417, "QUOTIENT", 2}, {418, "DELTA", -1},
    {419, "GESTEP", -1}, {420, "ISEVEN", 1}, {421, "ISODD", 1}, {422, "MROUND", 2}, {423, "ERF", -1},
    {424, "ERFC", 1}, {425, "BESSELJ", 2}, {426, "BESSELK", 2}, {427, "BESSELY", 2}, {428, "BESSELI", 2},
    {429, "XIRR", -1}, {430, "XNPV", 3}, {431, "PRICEMAT", -1}, {432, "YIELDMAT", -1}, {433, "INTRATE", -1},
    {434, "RECEIVED", -1}, {435, "DISC", -1}, {436, "PRICEDISC", -1}, {437, "YIELDDISC", -1},
    {438, "TBILLEQ", 3}, {439, "TBILLPRICE", 3}, {440, "TBILLYIELD", 3}, {441, "PRICE", -1}, {442, "YIELD", -1},
    {443, "DOLLARDE", 2}, {444, "DOLLARFR", 2}, {445, "NOMINAL", 2}, {446, "EFFECT", 2}, {447, "CUMPRINC", 6},
    {448, "CUMIPMT", 6}, {449, "EDATE", 2}, {450, "EOMONTH", 2}, {451, "YEARFRAC", -1}, {452, "COUPDAYBS", -1},
    {453, "COUPDAYS", -1}, {454, "COUPDAYSNC", -1}, {455, "COUPNCD", -1}, {456, "COUPNUM", -1},
    {457, "COUPPCD", -1}, {458, "DURATION", -1}, {459, "MDURATION", -1}, {460, "ODDLPRICE", -1},
    {461, "ODDLYIELD", -1}, {462, "ODDFPRICE", -1}, {463, "ODDFYIELD", -1}, {464, "RANDBETWEEN", 2},
    {465, "WEEKNUM", -1}, {466, "AMORDEGRC", -1}, {467, "AMORLINC", -1}, {468, "CONVERT", 3},
    {469, "ACCRINT", -1}, {470, "ACCRINTM", -1}, {471, "WORKDAY", -1}, {472, "NETWORKDAYS", -1},
    {473, "GCD", -1}, {474, "MULTINOMIAL", -1}, {475, "LCM", -1}, {476, "FVSCHEDULE", 2},
    {477, "CUBEKPIMEMBER", -1}, {478, "CUBESET", -1}, {479, "CUBESETCOUNT", 1}, {480, "IFERROR", 2},
    {481, "COUNTIFS", -1}, {482, "SUMIFS", -1}, {483, "AVERAGEIF", -1}, {484, "AVERAGEIFS", -1},
};

const Fn* function(uint16_t id) {
  for (const auto& f : kFunctions)
    if (f.id == id) return &f;
  return nullptr;
}

const char* error_text(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return nullptr;
  }
}

// Thrown when the tokens end early or hold what this decoder cannot turn into text.
struct Stop {};

struct In {
  std::string_view t;
  size_t i = 0;
  void need(size_t n) const {
    if (n > t.size() - i) throw Stop{};
  }
  uint8_t u8() {
    need(1);
    return uint8_t(t[i++]);
  }
  uint16_t u16() {
    need(2);
    uint16_t v = uint16_t(uint8_t(t[i]) | uint8_t(t[i + 1]) << 8);
    i += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t a = u16();
    return a | uint32_t(u16()) << 16;
  }
  double f64() {
    need(8);
    double d;
    std::memcpy(&d, t.data() + i, 8);
    i += 8;
    return d;
  }
  void skip(size_t n) {
    need(n);
    i += n;
  }
};

// `n` characters, each one byte (Latin-1) or two (UTF-16LE).
std::string chars(In& in, size_t n, bool wide) {
  std::string out;
  for (size_t k = 0; k < n; ++k) {
    uint32_t c = wide ? in.u16() : in.u8();
    if (wide && c >= 0xD800 && c < 0xDC00 && k + 1 < n && in.i + 2 <= in.t.size()) {
      uint32_t e = uint8_t(in.t[in.i]) | uint8_t(in.t[in.i + 1]) << 8;
      if (e >= 0xDC00 && e < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (e - 0xDC00), in.i += 2, ++k;
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    text::append_utf8(out, c);
  }
  return out;
}

std::string formula_string(std::string_view s) {
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// A sheet name as the prefix of a reference: bare when it is a plain word, else in single quotes
// with any quote in it doubled.
std::string sheet_prefix(std::string_view first, std::string_view last) {
  auto plain = [](std::string_view s) {
    if (s.empty() || !(std::isalpha(uint8_t(s[0])) || s[0] == '_')) return false;
    for (char c : s)
      if (!(std::isalnum(uint8_t(c)) || c == '_' || c == '.')) return false;
    return true;
  };
  std::string both(first);
  if (last != first) both += ":" + std::string(last);
  if (plain(first) && plain(last)) return both + "!";
  std::string q = "'";
  for (char c : both) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'!";
}

// A workbook's file name that may stand without quotes.
bool plain_book(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(uint8_t(c)) || c == '_' || c == '.')) return false;
  return true;
}

// Another workbook's sheets: the file name in brackets before the sheet names, the whole in
// single quotes when either needs them ("[other.xlsx]Data!", "'[my book.xlsx]Data'!").
std::string external_prefix(std::string_view book, std::string_view first, std::string_view last) {
  std::string bare = sheet_prefix(first, last);
  const bool quoted_sheets = bare.front() == '\'';
  if (!quoted_sheets && plain_book(book)) return "[" + std::string(book) + "]" + bare;
  std::string q = "'[";
  for (char c : book) q += c == '\'' ? std::string("''") : std::string(1, c);
  q += "]";
  // The sheet part keeps its doubled quotes; only its own enclosing quotes go.
  q += quoted_sheets ? bare.substr(1, bare.size() - 3) : bare.substr(0, bare.size() - 1);
  return q + "'!";
}

// A workbook-level name of another workbook, as "other.xlsx!Rate".
std::string external_name_prefix(std::string_view book) {
  if (plain_book(book)) return std::string(book) + "!";
  std::string q = "'";
  for (char c : book) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'!";
}

// A table column in a table reference: characters that are part of the syntax are escaped with
// a quote, and a name with any of the other special characters needs a bracket of its own.
std::string column_escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '[' || c == ']' || c == '#' || c == '\'') out += '\'';
    out += c;
  }
  return out;
}

bool column_needs_brackets(std::string_view name) {
  for (char c : name)
    if (std::strchr(" \t\n\r,:.[]#'\"{}$^&*+=-<>/", c)) return true;
  return false;
}

// The operands decoded so far; a formula's text is the one left at its end.
struct Stack {
  std::vector<std::string> v;
  size_t max_text;
  std::string pop() {
    if (v.empty()) throw Stop{};
    std::string s = std::move(v.back());
    v.pop_back();
    return s;
  }
  void push(std::string s) {
    if (s.size() > max_text) throw Stop{};
    v.push_back(std::move(s));
  }
};

class Decoder {
 public:
  Decoder(const BiffBook& book, uint32_t row, uint32_t col) : book_(book), row_(row), col_(col) {}

  // The text of `tokens`, whose array constants are in `extra`; `shared` when they are the
  // tokens of a shared formula, which can hold no shared formula in turn.
  std::string run(std::string_view tokens, std::string_view extra, bool shared) {
    if (tokens.size() > kMaxTokens || tokens.size() > book_.budget) throw Stop{};
    book_.budget -= tokens.size();
    In in{tokens};
    In ex{extra};
    Stack st{{}, kMaxText};
    while (in.i < in.t.size()) {
      const uint8_t p = in.u8();
      if (p < 0x20) control_token(p, in, ex, st, shared);
      else operand_token(p, in, ex, st);
    }
    if (st.v.size() != 1) throw Stop{};
    return std::move(st.v[0]);
  }

 private:
  static constexpr size_t kMaxTokens = 1 << 16;
  static constexpr size_t kMaxText = 1 << 16;

  // The tokens below 0x20: operators, constants, a shared formula's cell and the attributes.
  void control_token(uint8_t p, In& in, In& ex, Stack& st, bool shared) {
    static const char* binops[] = {"+", "-", "*", "/", "^", "&", "<", "<=", "=", ">=", ">", "<>", " ", ",", ":"};
    if (p >= 0x03 && p <= 0x11) {
      std::string b = st.pop(), a = st.pop();
      st.push(a + binops[p - 0x03] + b);
      return;
    }
    switch (p) {
      case 0x01: st.push(shared_cell(in, ex, shared)); return;
      case 0x12: st.push("+" + st.pop()); return;
      case 0x13: st.push("-" + st.pop()); return;
      case 0x14: st.push(st.pop() + "%"); return;
      case 0x15: st.push("(" + st.pop() + ")"); return;
      case 0x16: st.push(""); return;
      case 0x17: st.push(string_constant(in)); return;
      case 0x19: {
        uint8_t kind = in.u8();
        uint16_t data = in.u16();
        if (kind & 0x04) in.skip(2 * (size_t(data) + 1));  // the jump table of CHOOSE
        if (kind & 0x10) st.push("SUM(" + st.pop() + ")");
        return;
      }
      case 0x1C: {
        const char* e = error_text(in.u8());
        if (!e) throw Stop{};
        st.push(e);
        return;
      }
      case 0x1D: st.push(in.u8() ? "TRUE" : "FALSE"); return;
      case 0x1E: st.push(std::to_string(in.u16())); return;
      case 0x1F: st.push(book_file::float_text(in.f64())); return;
      default: break;
    }
    if (p == 0x18 && book_.biff12) {
      if (in.u8() != 0x19) throw Stop{};  // only table references among the extended tokens
      st.push(table_reference(in));
      return;
    }
    throw Stop{};  // data tables and the rest
  }

  // A cell of a shared formula: the text of that formula at this cell.
  std::string shared_cell(In& in, In& ex, bool shared) {
    uint32_t base_row = book_.biff12 ? in.u32() : in.u16();
    // xlsb keeps the base cell's column after the tokens, with the array constants; blocks
    // may overlap there, so only that column tells which one the cell belongs to.
    uint32_t base_col = book_.biff12 ? (ex.t.size() - ex.i >= 4 ? ex.u32() : col_) : in.u16();
    if (shared) throw Stop{};
    // Otherwise the block that starts in the base row nearest to the left of this cell.
    auto it = book_.shared.find({base_row, base_col});
    if (it == book_.shared.end()) {
      it = book_.shared.upper_bound({base_row, base_col});
      if (it == book_.shared.begin()) throw Stop{};
      --it;
    }
    const auto& [first, s] = *it;
    if (first.first != base_row || row_ < first.first || row_ > s.last_row || col_ < first.second || col_ > s.last_col)
      throw Stop{};  // an array formula or a data table
    return run(s.tokens, s.extra, true);
  }

  std::string string_constant(In& in) const {
    if (book_.biff5) return formula_string(narrow(in, in.u8()));
    size_t n;
    bool wide = true;
    if (book_.biff12) {
      n = in.u16();
    } else {
      n = in.u8();
      wide = in.u8() & 1;
    }
    return formula_string(chars(in, n, wide));
  }

  // The tokens from 0x20 on, in any of their three operand classes: functions, names and
  // references.
  void operand_token(uint8_t p, In& in, In& ex, Stack& st) const {
    switch (uint8_t((p & 0x1F) | 0x20)) {
      case 0x21:
      case 0x22: function_call(p, in, st); return;
      case 0x20:  // an array constant: its values follow the tokens
        in.skip(book_.biff12 ? 14 : 7);
        st.push(array(ex));
        return;
      case 0x23: st.push(defined_name(in)); return;
      case 0x24: st.push(cell(in, false)); return;
      case 0x25: st.push(area(in, false)); return;
      case 0x26:
      case 0x27:
      case 0x28: in.skip(6); return;  // the tokens of the subexpression follow
      case 0x29: in.skip(2); return;
      case 0x2A:
        in.skip(book_.biff12 ? 6 : book_.biff5 ? 3 : 4);
        st.push("#REF!");
        return;
      case 0x2B:
        in.skip(book_.biff12 ? 12 : book_.biff5 ? 6 : 8);
        st.push("#REF!");
        return;
      case 0x2C: st.push(cell(in, true)); return;
      case 0x2D: st.push(area(in, true)); return;
      case 0x39: st.push(link_name(in)); return;
      case 0x3A: {
        std::string s = book_.biff5 ? sheets5(in) : sheets(in.u16());
        st.push(s + cell(in, false));
        return;
      }
      case 0x3B: {
        std::string s = book_.biff5 ? sheets5(in) : sheets(in.u16());
        st.push(s + area(in, false));
        return;
      }
      case 0x3C:
      case 0x3D:
        if (book_.biff5) in.skip(14 + (p & 1 ? 6 : 3));
        else in.skip(2 + (p & 1 ? (book_.biff12 ? 12 : 8) : (book_.biff12 ? 6 : 4)));
        st.push("#REF!");
        return;
      default: throw Stop{};  // what is left
    }
  }

  // A function of fixed (0x21) or given (0x22) argument count, its arguments taken off the stack.
  void function_call(uint8_t p, In& in, Stack& st) const {
    int argc;
    uint16_t id;
    if ((p & 0x1F) == 0x02) {
      argc = in.u8() & 0x7F;
      id = in.u16();
      if (id & 0x8000) throw Stop{};  // a macro command
    } else {
      id = in.u16();
      argc = -2;
    }
    if (id == 255) {  // a function called by name: the name is its first operand
      if (argc < 1 || size_t(argc) > st.v.size()) throw Stop{};
      std::string name = st.v[st.v.size() - size_t(argc)];
      for (std::string_view pre : {"_xlfn.", "_xlws."})
        if (name.starts_with(pre)) name.erase(0, pre.size());
      st.push(call(name, st.v, size_t(argc) - 1));
      st.v.erase(st.v.end() - 2);
      return;
    }
    const Fn* fn = function(id);
    if (!fn) throw Stop{};
    if (argc == -2) argc = fn->args;
    if (argc < 0 || size_t(argc) > st.v.size()) throw Stop{};
    st.push(call(fn->name, st.v, size_t(argc)));
  }

  // A defined name of this workbook, counted from 1.
  std::string defined_name(In& in) const {
    uint32_t n = book_.biff5 ? in.u16() : in.u32();
    if (book_.biff5) in.skip(12);
    if (!book_.biff12) n &= 0xFFFF;
    if (n == 0 || n > book_.names.size() || book_.names[n - 1].empty()) throw Stop{};
    return book_.names[n - 1];
  }

  // A name of another link, such as an add-in function.
  std::string link_name(In& in) const {
    size_t link;
    uint32_t n;
    if (book_.biff5) {
      // A link of the sheet, counted from 1, then the name within it.
      const int16_t ixals = int16_t(in.u16());
      in.skip(8);
      n = in.u16();
      in.skip(12);
      if (ixals <= 0) throw Stop{};
      link = size_t(ixals) - 1;
    } else {
      uint16_t ixti = in.u16();
      n = book_.biff12 ? in.u32() : in.u16();
      if (!book_.biff12) in.skip(2);
      if (ixti >= book_.xti.size()) throw Stop{};
      link = book_.xti[ixti].link;
    }
    if (link >= book_.links.size() || n == 0 || n > book_.links[link].names.size()) throw Stop{};
    const auto& l = book_.links[link];
    const std::string& name = l.names[n - 1];
    if (name.empty()) throw Stop{};
    // A name defined in another workbook says which; an add-in function is called by its name.
    return l.book ? external_name_prefix(*l.book) + name : name;
  }

  static std::string call(std::string_view name, std::vector<std::string>& st, size_t argc) {
    std::string args;
    const size_t first = st.size() - argc;
    for (size_t k = first; k < st.size(); ++k) args += (k == first ? "" : ",") + st[k];
    st.resize(first);
    return std::string(name) + "(" + args + ")";
  }

  uint32_t max_row() const { return book_.biff12 ? 1048575u : book_.biff5 ? 16383u : 65535u; }
  uint32_t max_col() const { return book_.biff12 ? 16383u : 255u; }

  struct Part {
    uint32_t row, col;
    bool row_rel, col_rel;
  };

  // One row and column field pair; in a shared formula the relative parts are offsets from the cell.
  Part part(uint32_t row, uint16_t colf, bool offset) const {
    Part r{row, uint32_t(colf & 0x3FFF), bool(colf & 0x8000), bool(colf & 0x4000)};
    if (!book_.biff12) r.col &= 0xFF;
    if (offset) {
      if (r.row_rel) {
        int64_t off = book_.biff12 ? int64_t(int32_t(row)) : int64_t(int16_t(uint16_t(row)));
        r.row = uint32_t((int64_t(row_) + off) & (book_.biff12 ? 0xFFFFF : 0xFFFF));
      }
      if (r.col_rel) {
        int64_t off = book_.biff12 ? int64_t(int16_t(uint16_t((colf & 0x3FFF) << 2)) >> 2) : int64_t(int8_t(colf & 0xFF));
        r.col = uint32_t((int64_t(col_) + off) & (book_.biff12 ? 0x3FFF : 0xFF));
      }
    }
    return r;
  }
  static std::string col_text(const Part& p) { return (p.col_rel ? "" : "$") + formula::col_to_letters(p.col); }
  static std::string row_text(const Part& p) { return (p.row_rel ? "" : "$") + std::to_string(p.row + 1); }

  // BIFF5 keeps the relative flags in the row field and the column in one byte; in a shared
  // formula its relative row is a 14-bit offset.
  Part part5(uint16_t rowf, uint8_t colb, bool offset) const {
    Part r{uint32_t(rowf & 0x3FFF), colb, bool(rowf & 0x8000), bool(rowf & 0x4000)};
    if (offset) {
      if (r.row_rel) {
        int64_t off = (rowf & 0x2000) ? int64_t(rowf & 0x3FFF) - 0x4000 : int64_t(rowf & 0x3FFF);
        r.row = uint32_t((int64_t(row_) + off) & 0x3FFF);
      }
      if (r.col_rel) r.col = uint32_t((int64_t(col_) + int64_t(int8_t(colb))) & 0xFF);
    }
    return r;
  }

  std::string cell(In& in, bool offset) const {
    if (book_.biff5) {
      uint16_t rowf = in.u16();
      Part p = part5(rowf, in.u8(), offset);
      return col_text(p) + row_text(p);
    }
    uint32_t row = book_.biff12 ? in.u32() : in.u16();
    Part p = part(row, in.u16(), offset);
    return col_text(p) + row_text(p);
  }

  std::string area(In& in, bool offset) const {
    if (book_.biff5) {
      uint16_t r1 = in.u16(), r2 = in.u16();
      uint8_t c1 = in.u8(), c2 = in.u8();
      return area_text(part5(r1, c1, offset), part5(r2, c2, offset));
    }
    uint32_t r1 = book_.biff12 ? in.u32() : in.u16();
    uint32_t r2 = book_.biff12 ? in.u32() : in.u16();
    uint16_t c1 = in.u16(), c2 = in.u16();
    return area_text(part(r1, c1, offset), part(r2, c2, offset));
  }

  std::string area_text(const Part& a, const Part& b) const {
    // Whole columns and whole rows are written the short way, as a spreadsheet shows them.
    if (a.row == 0 && b.row == max_row() && a.row_rel == b.row_rel) return col_text(a) + ":" + col_text(b);
    if (a.col == 0 && b.col == max_col() && a.col_rel == b.col_rel) return row_text(a) + ":" + row_text(b);
    return col_text(a) + row_text(a) + ":" + col_text(b) + row_text(b);
  }

  std::string sheets(uint16_t ixti) const {
    if (ixti >= book_.xti.size()) throw Stop{};
    const auto& x = book_.xti[ixti];
    if (x.link >= book_.links.size()) throw Stop{};
    const auto& link = book_.links[x.link];
    if (!link.self && !link.book) throw Stop{};  // an add-in or a DDE or OLE link
    const auto& names = link.self ? book_.sheets : link.sheets;
    auto name = [&](int64_t i) -> std::optional<std::string> {
      if (i < 0 || size_t(i) >= names.size()) return std::nullopt;
      return names[size_t(i)];
    };
    auto first = name(x.first), last = name(x.last);
    if (!link.self) {
      // Another workbook is named in brackets before its sheet, the way spreadsheets show it.
      if (!first || !last) return "[" + *link.book + "]#REF!";
      return external_prefix(*link.book, *first, *last);
    }
    if (!first || !last) return "#REF!";  // the sheet was deleted
    return sheet_prefix(*first, *last);
  }

  // BIFF5: a link index, negative for this workbook's own sheets (given by number next), else
  // one of the sheet's own link records, which names a sheet of another workbook.
  std::string sheets5(In& in) const {
    const int16_t link = int16_t(in.u16());
    in.skip(8);
    const int16_t first = int16_t(in.u16()), last = int16_t(in.u16());
    if (link > 0) {
      // A link of the sheet, counted from 1, names one sheet of another workbook (or of this one).
      if (size_t(link) > book_.links.size()) throw Stop{};
      const auto& l = book_.links[size_t(link) - 1];
      if (l.book) {
        if (l.sheets.empty()) throw Stop{};
        return external_prefix(*l.book, l.sheets[0], l.sheets[0]);
      }
      if (!l.self) throw Stop{};  // an add-in or a DDE or OLE link
      if (!l.sheets.empty()) return sheet_prefix(l.sheets[0], l.sheets[0]);
    } else if (link == 0) {
      throw Stop{};
    }
    auto name = [&](int16_t i) -> std::optional<std::string> {
      if (i < 0 || size_t(i) >= book_.sheets.size()) return std::nullopt;
      return book_.sheets[size_t(i)];
    };
    auto a = name(first), b = name(last);
    if (!a || !b) return "#REF!";
    return sheet_prefix(*a, *b);
  }

  // A reference into a table by its id: "Table1[Col]", "Table1[[#Headers],[Col]]",
  // "Table1[#All]", "Table1[@Col]"; inside the table itself the name is left out ("[@Col]").
  std::string table_reference(In& in) const {
    in.skip(2);  // the link; a table of this workbook is meant unless the flags say otherwise
    const uint16_t flags = in.u16();
    const uint32_t id = in.u32();
    const uint16_t col_first = in.u16(), col_last = in.u16();
    if (flags & 0x1000) return "#REF!";
    if (flags & 0x2000) throw Stop{};  // a table of another workbook
    auto it = book_.tables.find(id);
    if (it == book_.tables.end()) throw Stop{};
    const BiffBook::Table& t = it->second;
    const unsigned columns = flags & 0x3, rows = (flags >> 2) & 0x1F;
    const bool bracket_space = flags & 0x80, comma_space = flags & 0x100;
    std::vector<const char*> items;
    bool this_row = false;
    switch (rows) {
      case 0x00: break;
      case 0x01: items = {"#All"}; break;
      case 0x02: items = {"#Headers"}; break;
      case 0x04: items = {"#Data"}; break;
      case 0x08: items = {"#Totals"}; break;
      case 0x06: items = {"#Headers", "#Data"}; break;
      case 0x0C: items = {"#Data", "#Totals"}; break;
      case 0x10: this_row = true; break;
      default: throw Stop{};
    }
    auto column = [&](uint16_t k) -> const std::string& {
      if (k >= t.columns.size()) throw Stop{};
      return t.columns[k];
    };
    // The columns part: "[A]" or "[A]:[B]", and whether it may stand without its brackets.
    std::string cols;
    bool bare_ok = false;
    if (columns == 1) {
      const std::string& c = column(col_first);
      cols = "[" + column_escaped(c) + "]";
      bare_ok = !column_needs_brackets(c);
    } else if (columns == 2) {
      cols = "[" + column_escaped(column(col_first)) + "]:[" + column_escaped(column(col_last)) + "]";
    } else if (columns != 0) {
      throw Stop{};
    }
    const bool inside = book_.sheet == t.sheet && row_ >= t.first_row && row_ <= t.last_row && col_ >= t.first_col &&
                        col_ <= t.last_col;
    std::string out = inside ? "" : t.name;
    const std::string open = bracket_space ? "[ " : "[", close = bracket_space ? " ]" : "]";
    const std::string comma = comma_space ? ", " : ",";
    if (this_row) {
      if (cols.empty()) return out + "[@]";
      return out + "[@" + (bare_ok ? cols.substr(1, cols.size() - 2) : cols) + "]";
    }
    if (items.empty()) {
      if (cols.empty()) return out + "[]";
      if (bare_ok) return out + cols;
      return out + open + cols + close;
    }
    if (items.size() == 1 && cols.empty()) return out + "[" + items[0] + "]";
    std::string inner;
    for (const char* item : items) inner += (inner.empty() ? "" : comma) + "[" + item + "]";
    if (!cols.empty()) inner += comma + cols;
    return out + open + inner + close;
  }

  std::string narrow(In& in, size_t n) const {
    in.need(n);
    std::string_view raw = in.t.substr(in.i, n);
    in.i += n;
    if (book_.narrow) return book_.narrow(raw);
    std::string out;
    for (char c : raw) text::append_utf8(out, uint8_t(c));
    return out;
  }

  // The values of an array constant, row by row: "{1,2;3,4}".
  std::string array(In& ex) const {
    size_t cols, rows;
    if (book_.biff12) {
      rows = ex.u32();
      cols = ex.u32();
    } else if (book_.biff5) {
      // BIFF5 stores the counts themselves, 0 columns meaning all 256.
      cols = ex.u8();
      if (cols == 0) cols = 256;
      rows = ex.u16();
    } else {
      cols = size_t(ex.u8()) + 1;
      rows = size_t(ex.u16()) + 1;
    }
    if (rows == 0 || cols == 0 || rows * cols > kMaxText) throw Stop{};
    std::string out = "{";
    for (size_t r = 0; r < rows; ++r) {
      if (r) out += ";";
      for (size_t c = 0; c < cols; ++c) {
        if (c) out += ",";
        out += array_value(ex);
        if (out.size() > kMaxText) throw Stop{};
      }
    }
    return out + "}";
  }

  std::string array_value(In& ex) const {
    const uint8_t kind = ex.u8();
    if (book_.biff12) {
      switch (kind) {
        case 0x00: return book_file::float_text(ex.f64());
        case 0x01: {
          uint32_t n = ex.u32();
          if (n > kMaxText) throw Stop{};
          return formula_string(chars(ex, n, true));
        }
        case 0x02: return ex.u8() ? "TRUE" : "FALSE";
        case 0x04: {
          const char* e = error_text(ex.u8());
          ex.skip(3);
          if (!e) throw Stop{};
          return e;
        }
        default: throw Stop{};
      }
    }
    switch (kind) {
      case 0x00: ex.skip(8); return "";
      case 0x01: return book_file::float_text(ex.f64());
      case 0x02: {
        if (book_.biff5) return formula_string(narrow(ex, ex.u8()));
        size_t n = ex.u16();
        bool wide = ex.u8() & 1;
        return formula_string(chars(ex, n, wide));
      }
      case 0x04: {
        bool b = ex.u8();
        ex.skip(7);
        return b ? "TRUE" : "FALSE";
      }
      case 0x10: {
        const char* e = error_text(ex.u8());
        ex.skip(7);
        if (!e) throw Stop{};
        return e;
      }
      default: throw Stop{};
    }
  }

  const BiffBook& book_;
  uint32_t row_, col_;
};

}  // namespace

std::string link_file_name(std::string_view encoded) {
  // Path separators, and the control characters an encoded path uses for its volume and
  // folders, come before the file name.
  size_t from = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    unsigned char c = uint8_t(encoded[i]);
    if (c < 0x09 || c == '/' || c == '\\') from = i + 1;
  }
  return std::string(encoded.substr(from));
}

std::optional<std::string> biff_formula_text(std::string_view tokens, std::string_view extra, const BiffBook& book,
                                             uint32_t row, uint32_t col) {
  try {
    return Decoder(book, row, col).run(tokens, extra, false);
  } catch (const Stop&) {
    return std::nullopt;
  }
}

}  // namespace norv::sheet::readers
