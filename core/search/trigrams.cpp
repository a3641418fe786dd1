// The trigram prefilter of a pattern: its required literal runs, read by a small scan of the
// pattern text that gives up (returns nothing) wherever a run is not certain.
#include "core/search/trigrams.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_set>

#include "core/text/unicode.hpp"

namespace norv::search {

namespace {

// A pattern is read once, left to right, into runs of characters that must appear side by side in
// a match. Both public trigram functions share that scan and the same duplicate filter; they
// differ only in the offsets they choose within each run. The chosen trigrams then go to the
// function that quotes them into MATCH text. Nothing is kept between calls, and doubt drops
// literals instead of guessing them.
bool ascii_alnum(uint32_t c) { return c < 0x80 && std::isalnum(static_cast<int>(c)); }

// Extended mode ((?x) and friends) makes blanks and # comments in the pattern text meaningless,
// so no literal run can be trusted.
bool has_extended_flag(std::string_view p) {
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
      continue;
    }
    // Letters, - and ^ after (? are read as flags. An x counts even after a minus, so (?-x) also
    // gives up the prefilter, while the < in (?P<x>…) stops the scan before the name.
    if (p[i] != '(' || p[i + 1] != '?') continue;
    for (size_t j = i + 2; j < p.size(); ++j) {
      char c = p[j];
      if (c == 'x') return true;
      if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-' && c != '^') break;
    }
  }
  return false;
}

}  // namespace

namespace {

using Run = std::vector<std::string>;  // characters

// The pattern's required literal runs of three characters or more, longest first.
std::vector<Run> required_runs(std::string_view p, bool case_sensitive) {
  // With an alternative no single run is certain: abc|abd needs neither. The test is textual, so
  // an escaped bar or one inside a class also gives up.
  if (p.find('|') != std::string_view::npos || has_extended_flag(p)) return {};
  std::vector<Run> runs;
  Run cur;
  // Characters are collected only at depth 0, since a group may be optional, as in (abc)?, or a
  // negative lookaround.
  int depth = 0;
  auto close = [&] {
    if (cur.size() >= 3) runs.push_back(cur);
    cur.clear();
  };
  auto skip_past = [&](size_t& i, char end) {
    size_t j = p.find(end, i);
    i = j == std::string_view::npos ? p.size() : j + 1;
  };
  size_t i = 0;
  while (i < p.size()) {
    uint32_t cp;
    // Each run entry is a whole character, so lengths and trigrams count characters, not bytes.
    // The index moves past it before the switch, so the cases look at what follows.
    size_t len = text::decode_utf8(p, i, cp);
    std::string ch(p.substr(i, len));
    i += len;
    switch (cp) {
      case '$':
      case '.':
      case '^': close(); continue;
      case '(':
        close();
        ++depth;
        continue;
      case ')':
        close();
        // A stray closing parenthesis must not take the depth below 0, or later literals would be
        // ignored.
        if (depth > 0) --depth;
        continue;
      case '*':
      case '+':
      case '?':
      case '{':
        // The quantified character may occur zero times, so it leaves the run: abcd?ef keeps abc,
        // then starts again at ef, which is too short. A + is treated the same way, losing a
        // certain character but never adding a doubtful one.
        if (!cur.empty()) cur.pop_back();
        close();
        if (cp == '{') skip_past(i, '}');
        continue;
      case '[': {
        close();
        if (i < p.size() && p[i] == '^') ++i;
        if (i < p.size() && p[i] == ']') ++i;  // a leading ] is a member, not the end
        while (i < p.size() && p[i] != ']') i += p[i] == '\\' ? 2 : 1;
        // An unclosed class or a trailing backslash can carry the index past the end, so it is
        // clamped.
        i = std::min(p.size(), i + 1);
        continue;
      }
      case '\\': {
        if (i >= p.size()) {
          close();
          continue;
        }
        uint32_t c2;
        size_t l2 = text::decode_utf8(p, i, c2);
        std::string esc(p.substr(i, l2));
        i += l2;
        // An escaped letter or digit is not taken as a literal and ends the run, while escaped
        // punctuation joins it: ab\.c is one run of four.
        if (ascii_alnum(c2)) {
          close();
          // Escapes with arguments: their argument characters are not literals of the subject.
          char e = static_cast<char>(c2);
          auto braced = [&](char open, char end) {
            if (i < p.size() && p[i] == open) {
              skip_past(i, end);
              return true;
            }
            return false;
          };
          if (e == 'x') {
            if (!braced('{', '}'))
              for (int k = 0; k < 2 && i < p.size() && std::isxdigit(static_cast<unsigned char>(p[i])); ++k) ++i;
          } else if (e == 'c') {
            if (i < p.size()) ++i;
          } else if (e == 'o' || e == 'N' || e == 'u') {
            braced('{', '}');
          } else if (e == 'p' || e == 'P') {
            if (!braced('{', '}') && i < p.size()) ++i;
          } else if (e == 'g' || e == 'k') {
            if (!braced('{', '}') && !braced('<', '>') && !braced('\'', '\'')) {
              if (i < p.size() && (p[i] == '+' || p[i] == '-')) ++i;
              while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
            }
          } else if (std::isdigit(static_cast<unsigned char>(e))) {
            while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
          }
          continue;
        }
        if (depth == 0) cur.push_back(esc);
        continue;
      }
      default:
        if (depth == 0) cur.push_back(ch);
        else close();
    }
  }
  close();
  if (!case_sensitive) {
    // One alphabetic character from U+00AA up discards the whole run, so naïve yields nothing when
    // case is ignored.
    std::erase_if(runs, [](const Run& r) {
      for (const auto& ch : r) {
        uint32_t cp;
        text::decode_utf8(ch, 0, cp);
        if (cp >= 0xAA && text::is_alphabetic(cp)) return true;
      }
      return false;
    });
  }
  // Runs of equal length stay in pattern order.
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.size() > b.size(); });
  return runs;
}

// The trigrams of the runs starting at the given offsets of each, without repeats.
template <class Starts>
std::vector<std::string> trigrams_at(const std::vector<Run>& runs, Starts starts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& r : runs) {
    for (size_t k : starts(r.size())) {
      // The offsets must leave three characters, as there is no bounds check here.
      std::string t = r[k] + r[k + 1] + r[k + 2];
      if (seen.insert(t).second) out.push_back(std::move(t));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> required_trigrams(std::string_view p, bool case_sensitive) {
  return trigrams_at(required_runs(p, case_sensitive), [](size_t n) {
    std::vector<size_t> at;
    for (size_t k = 0; k + 3 <= n; ++k) at.push_back(k);
    return at;
  });
}

std::vector<std::string> covering_trigrams(std::string_view p, bool case_sensitive) {
  return trigrams_at(required_runs(p, case_sensitive), [](size_t n) {
    std::vector<size_t> at;
    for (size_t k = 0; k + 3 <= n; k += 3) at.push_back(k);
    // A run of 7 gives offsets 0 and 3, then 4 for the last character; a run of 6 needs only 0 and
    // 3. Runs have at least three characters, so the subtraction cannot wrap.
    if (n % 3 != 0) at.push_back(n - 3);
    return at;
  });
}

std::string trigram_match_text(const std::vector<std::string>& trigrams) {
  std::string m;
  for (size_t i = 0; i < trigrams.size(); ++i) {
    if (i) m += " AND ";
    m += '"';
    for (char c : trigrams[i]) {
      // A quote inside a phrase is doubled, so a"b becomes "a""b".
      if (c == '"') m += '"';
      m += c;
    }
    m += '"';
  }
  return m;
}

}  // namespace norv::search
