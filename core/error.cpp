// The vault library's Error: its constructors for each failure and the message it renders.
#include "core/error.hpp"

#include "core/text/unicode.hpp"

#include <cstring>
#include <new>
#include <utility>

namespace norv::error {

// Turns each kind of failure into an Error whose message is composed once, at construction. The
// static factories copy their texts into the two fields a_ and b_, the private constructor calls
// render(), and render() picks the sentence by kind. Numeric codes are set after that and so stay
// out of render(). Path bytes that may not be UTF-8 pass through display_path, at render time for
// Io and NewerVault and already in the factory for NotInVault.
std::string display_path(std::string_view s) {
  return text::lossy_utf8(s, text::Replace::MaximalSubpart);
}

// a_ and b_ must be set before render() reads them. No method here renders again later, so a
// different field needs a newly built Error, as in with_path.
Error::Error(Kind k, std::string a, std::string b) : kind_(k), a_(std::move(a)), b_(std::move(b)) { render(); }

void Error::render() {
  switch (kind_) {
    case Kind::Io: msg_ = "io error at " + display_path(a_) + ": " + b_; break;
    case Kind::Index: msg_ = a_; break;
    case Kind::NotInVault: msg_ = a_ + " is not inside the vault"; break;
    case Kind::NoSuchFile: msg_ = "no such file in vault: " + a_; break;
    case Kind::AlreadyExists: msg_ = a_ + " already exists"; break;
    case Kind::Changed: msg_ = a_ + " changed on disk (current hash " + b_ + ")"; break;
    case Kind::UnsafeFrontmatter: msg_ = "cannot safely edit frontmatter of " + a_ + ": " + b_; break;
    case Kind::UnsafeEdit: msg_ = "cannot safely edit " + a_ + ": " + b_; break;
    case Kind::Invalid: msg_ = "invalid " + a_ + ": " + b_; break;
    case Kind::Other: msg_ = b_; break;
    case Kind::NewerVault: msg_ = "vault at " + display_path(a_) + " was written by a newer norv; update the app"; break;
  }
}

Error Error::io(std::string_view path, std::error_code source) {
  Error e(Kind::Io, std::string(path), source.message() + " (os error " + std::to_string(source.value()) + ")");
  // Only these two categories carry operating system numbers. For a code of another category code_
  // stays 0, so os_error() reports nothing that a caller could mistake for an errno.
  if (source.category() == std::generic_category() || source.category() == std::system_category()) e.code_ = source.value();
  return e;
}
Error Error::io(std::string_view path, std::string_view source_text) {
  return Error(Kind::Io, std::string(path), std::string(source_text));
}
Error Error::io_errno(std::string_view path, int err) {
  return io(path, std::error_code(err, std::generic_category()));
}
Error Error::index(std::string_view m) { return Error(Kind::Index, std::string(m), {}); }
Error Error::index(std::string_view m, int sqlite_code) {
  Error e(Kind::Index, std::string(m), {});
  e.code_ = sqlite_code;
  return e;
}
Error Error::index(std::string_view m, int sqlite_code, int os_error) {
  Error e = index(m, sqlite_code);
  e.os_ = os_error;
  return e;
}
Error Error::not_in_vault(std::string_view p) { return Error(Kind::NotInVault, display_path(p), {}); }
Error Error::no_such_file(std::string_view p) { return Error(Kind::NoSuchFile, std::string(p), {}); }
Error Error::already_exists(std::string_view p) { return Error(Kind::AlreadyExists, std::string(p), {}); }
Error Error::changed(std::string_view p, std::string_view h) { return Error(Kind::Changed, std::string(p), std::string(h)); }
Error Error::unsafe_frontmatter(std::string_view p, std::string_view r) {
  return Error(Kind::UnsafeFrontmatter, std::string(p), std::string(r));
}
Error Error::unsafe_edit(std::string_view p, std::string_view r) { return Error(Kind::UnsafeEdit, std::string(p), std::string(r)); }
Error Error::invalid(std::string_view s, std::string_view d) { return Error(Kind::Invalid, std::string(s), std::string(d)); }
Error Error::other(std::string_view r, std::string_view m) { return Error(Kind::Other, std::string(r), std::string(m)); }
Error Error::newer_vault(std::string_view root) { return Error(Kind::NewerVault, std::string(root), {}); }

bool out_of_memory(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
  auto* s = dynamic_cast<const std::system_error*>(&e);
  // std::thread reports a thread it cannot start as resource_unavailable_try_again, which is why
  // that condition counts next to not_enough_memory.
  return s && (s->code() == std::errc::resource_unavailable_try_again || s->code() == std::errc::not_enough_memory);
}

Error Error::with_path(std::string_view path) const {
  // Other kinds come back as a plain copy with their own path and codes. For this one a new Error
  // is built from the reason in b_, so the message is rendered again with the path in it.
  if (kind_ != Kind::UnsafeFrontmatter) return *this;
  return Error(kind_, std::string(path), b_);
}

}  // namespace norv::error
