// Reading, hashing and parsing one file for the index.
#include "core/reindex/prepare.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/parse/note.hpp"
#include "core/platform/fs.hpp"
#include "core/sheet/workbook.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "core/write/read.hpp"

namespace norv::reindex {

using types::Kind;

std::string lossy_utf8(std::string bytes) {
  if (text::valid_utf8(bytes)) return bytes;
  return text::lossy_utf8(bytes, text::Replace::EachByte);
}

bool streams_for_index(Kind kind) { return kind == Kind::Asset || kind == Kind::Config; }

IndexRead read_for_index(const std::string& abs, Kind kind) {
  IndexRead r;
  if (streams_for_index(kind)) {
    r.hash = write::hash_file(abs, write::FinalLink::Refuse);
    return r;
  }
  write::FileBytes whole = write::read_whole(abs, write::FinalLink::Refuse);
  if (whole.err) throw whole.regular ? Error::io_errno(abs, whole.err) : write::read_failure(abs, whole);
  r.bytes = std::move(whole.bytes);
  r.hash = write::hash_bytes(*r.bytes);
  return r;
}

std::string index_text(Kind kind, std::optional<std::string> bytes) {
  if (streams_for_index(kind) || !bytes) return {};
  return lossy_utf8(std::move(*bytes));
}

void fill_content(PreparedFile& f, std::optional<std::string> bytes) {
  // Streamed kinds (assets, configuration) get no text and parse to an empty note:
  // they are indexed by their row and hash alone.
  // A workbook is indexed by the text of its cells, read by the reader its own name chooses.
  // Only here, after the hash said the file changed: unpacking every workbook on each re-index
  // would cost far more than hashing it.
  if (f.kind == Kind::Workbook && bytes) bytes = sheet::workbook_index_text(f.path, *bytes);
  f.text = index_text(f.kind, std::move(bytes));
  f.parsed = parse::parse(f.kind, f.text);
}

std::optional<PreparedFile> prepare_file(const Vault& v, const PreparedFile& walked, bool full, std::string* why) {
  IndexRead r;
  try {
    r = read_for_index(v.abs_path(walked.path), walked.kind);
  } catch (const Error& e) {
    // Out of descriptors or memory says nothing about the file: a run that went on would keep
    // the file's old rows and call the index complete.
    if (const int err = e.os_error(); err == EMFILE || err == ENFILE || err == ENOMEM)
      throw Error::io(e.path(), e.second() + "; the index is incomplete, run `norv index` again once more files can be open");
    struct stat st;
    if (why && e.kind() == error::Kind::Io && platform::fs::link_status(v.abs_path(walked.path), st) == 0) *why = e.second();
    return std::nullopt;
  }
  PreparedFile p = walked;
  p.hash = std::move(r.hash);
  if (!full && p.old_hash && *p.old_hash == p.hash) return p;
  fill_content(p, std::move(r.bytes));
  return p;
}

}  // namespace norv::reindex
