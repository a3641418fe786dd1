// Keeping the map on disk: the digest block in a Markdown file and the whole map as JSON.
#include "core/map/block.hpp"

#include "core/error.hpp"
#include "core/map/digest.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/write/hash.hpp"

namespace norv::map {

namespace {

// Keeps the digest block of a Markdown file and the JSON map file current, and skips the write
// when only the generated time differs. write_block checks the target, then splices and compares
// inside the callback of vault.edit; write_full_map reads the old file, compares and writes. Both
// comparisons rest on digest_lines, whose results are views into the text passed in, so that text
// must outlive them.
std::vector<std::string_view> without_generated(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto l : digest_lines(text))
    if (l.substr(0, kGeneratedPrefix.size()) != kGeneratedPrefix) out.push_back(l);
  return out;
}

}  // namespace

std::string block_text(std::string_view digest) {
  std::string s(kBeginMarker);
  s += '\n';
  s += digest;
  s += '\n';
  s += kEndMarker;
  return s;
}

std::string splice_block(std::string_view old_text, std::string_view digest, std::string_view file) {
  size_t begin = old_text.find(kBeginMarker);
  if (begin != std::string_view::npos) {
    // Searching from the begin marker pairs it with the first end marker after it; an earlier one
    // is passed over.
    size_t end = old_text.find(kEndMarker, begin);
    if (end == std::string_view::npos)
      throw Error::invalid(file, "found <!-- norv:map:begin --> with no matching <!-- norv:map:end -->; refusing to "
                                 "guess where the block ends");
    std::string s(old_text.substr(0, begin + kBeginMarker.size()));
    s += '\n';
    s += digest;
    s += '\n';
    // end is the offset of the end marker itself, so the marker and all that follows it are
    // carried over byte for byte.
    s += old_text.substr(end);
    return s;
  }
  if (old_text.find(kEndMarker) != std::string_view::npos)
    throw Error::invalid(file, "found <!-- norv:map:end --> with no matching <!-- norv:map:begin -->; refusing to "
                               "guess where the block starts");
  std::string s(old_text);
  // Leaves one empty line before the block: a text without a final newline gains two, one that has
  // it gains one. An empty text starts directly with the marker.
  if (!s.empty()) {
    if (s.back() != '\n') s += '\n';
    s += '\n';
  }
  s += block_text(digest);
  s += '\n';
  return s;
}

std::vector<std::string_view> digest_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    // The test nl > pos keeps the look-back within the current line and stops nl - 1 from wrapping
    // at offset 0.
    size_t end = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
    out.push_back(text.substr(pos, end - pos));
    pos = nl + 1;
  }
  return out;
}

bool block_unchanged(std::string_view old_text, std::string_view new_text) {
  // Line breaks are not part of the compared lines, so a file that differs only in CRLF against LF
  // counts as unchanged.
  return without_generated(old_text) == without_generated(new_text);
}

std::vector<std::string_view> map_json_lines(std::string_view json_text) {
  static constexpr std::string_view kMember = "\"generated_at\":";
  std::vector<std::string_view> out;
  for (auto l : digest_lines(json_text)) {
    size_t i = 0;
    while (i < l.size()) {
      uint32_t cp = 0;
      size_t n = text::decode_utf8(l, i, cp);
      if (n == 0 || !text::is_white_space(cp)) break;
      i += n;
    }
    // Only the start of a line is tested, so the member is found when it has a line to itself, as
    // in the pretty layout.
    if (l.substr(i, kMember.size()) != kMember) out.push_back(l);
  }
  return out;
}

std::string full_map_line(bool written, uint64_t size) {
  std::string s = written ? "wrote " + std::string(kFullMapPath) : std::string(kFullMapPath) + " already up to date";
  return s + " (" + size_text(size) + ")";
}

bool write_full_map(Vault& vault, std::string_view json_text) {
  std::optional<std::string> old;
  try {
    old = vault.read_to_string(kFullMapPath);
  } catch (const Error&) {
    // Missing or unreadable: written afresh either way.
  }
  if (old && map_json_lines(*old) == map_json_lines(json_text)) return false;
  vault.write(kFullMapPath, json_text, std::nullopt);
  return true;
}

void check_writable_target(const Vault& vault, std::string_view file) {
  // The slash in the prefix keeps a sibling such as .norvious out of this test.
  const bool in_norv = file == ".norv" || file.starts_with(".norv/");
  // Below .norv only ignored paths are refused; other files there may be written.
  if (in_norv && (file == ".norv" || vault.ignores().is_ignored(file))) throw Error::not_in_vault(file);
  vault::check_inside(vault.root(), file);
}

BlockWrite write_block(Vault& vault, std::string_view file, std::string_view digest,
                       const std::optional<std::string>& if_match) {
  BlockWrite out;
  check_writable_target(vault, file);
  bool changed = false;
  // The vault's read-modify-write: a block written meanwhile by another norv run is neither lost
  // nor taken for a stale hash. The expected hash is compared here, not by the writer, because
  // a block already up to date is no conflict.
  std::string hash = vault.edit(
      file,
      [&](const std::optional<std::string>& old) -> std::optional<std::string> {
        if (old && !text::valid_utf8(*old)) throw Error::invalid(file, "file is not valid UTF-8");
        std::string_view old_text = old ? std::string_view(*old) : std::string_view();
        // Set before the early return, so that updated is right even when nothing is written.
        out.updated = old_text.find(kBeginMarker) != std::string_view::npos;
        std::string next = splice_block(old_text, digest, file);
        // Leaves changed false, which is how the code after the edit knows that there is no new
        // hash to report.
        if (block_unchanged(old_text, next)) return std::nullopt;
        // A missing file gets an empty hash, so a caller expecting the hash of real content is
        // refused.
        std::string current = old ? write::hash_bytes(*old) : std::string();
        if (if_match && *if_match != current) throw Error::changed(file, current);
        changed = true;
        return next;
      },
      std::nullopt);
  if (!changed) return out;
  out.written = true;
  out.hash = hash;
  return out;
}

}  // namespace norv::map
