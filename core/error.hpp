// The one error type of the vault library. Its message is exactly what the user sees
// ("norv: " + message on stderr, "error" in the JSON error object); call sites choose the
// variant and the texts, the type only renders them.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace norv::error {

enum class Kind {
  Io,                 // path, source (OS error)
  Index,              // SQLite's own message
  NotInVault,         // path as given
  NoSuchFile,         // vault path
  AlreadyExists,      // path
  Changed,            // vault path, current hash ("" when missing)
  UnsafeFrontmatter,  // path, reason
  UnsafeEdit,         // path, reason
  Invalid,            // subject, detail
  Other,              // refusal code (never shown), message
  NewerVault,         // root
};

class Error : public std::exception {
 public:
  static Error io(std::string_view path, std::error_code source);
  static Error io(std::string_view path, std::string_view source_text);
  // errno-based convenience for POSIX call sites.
  static Error io_errno(std::string_view path, int err);
  static Error index(std::string_view sqlite_message);
  // The same, remembering SQLite's primary result code so callers can tell a damaged or
  // read-only database from other failures.
  static Error index(std::string_view sqlite_message, int sqlite_code);
  // The same for a failure the operating system gave a cause for (its error number).
  static Error index(std::string_view message, int sqlite_code, int os_error);
  static Error not_in_vault(std::string_view path);
  static Error no_such_file(std::string_view path);
  static Error already_exists(std::string_view path);
  static Error changed(std::string_view path, std::string_view current_hash);
  static Error unsafe_frontmatter(std::string_view path, std::string_view reason);
  static Error unsafe_edit(std::string_view path, std::string_view reason);
  static Error invalid(std::string_view subject, std::string_view detail);
  static Error other(std::string_view refusal, std::string_view message);
  static Error newer_vault(std::string_view root);

  Kind kind() const { return kind_; }
  // SQLite's primary result code of an Index error; 0 when unknown or another variant.
  int index_code() const { return kind_ == Kind::Index ? code_ : 0; }
  // The operating system's error number of an Io error raised from one; 0 otherwise. Callers
  // decide on it, never on the message text, which differs between systems and locales.
  int os_error() const { return kind_ == Kind::Io ? code_ : 0; }
  // The operating system's error number behind an Index error (no space, a read-only file
  // system, no permission); 0 when SQLite's own failure or unknown.
  int index_os_error() const { return kind_ == Kind::Index ? os_ : 0; }
  // The two fields in the order of the variant's table; unused ones are empty.
  const std::string& first() const { return a_; }
  const std::string& second() const { return b_; }
  // Convenience names for the fields.
  const std::string& path() const { return a_; }
  const std::string& refusal() const { return a_; }
  const std::string& subject() const { return a_; }
  const std::string& detail() const { return b_; }
  const std::string& reason() const { return b_; }
  const std::string& current_hash() const { return b_; }

  // The user-facing message (one line, no final full stop).
  const std::string& message() const { return msg_; }
  const char* what() const noexcept override { return msg_.c_str(); }

  // Replaces the path of an UnsafeFrontmatter error (it is raised with an empty path).
  Error with_path(std::string_view path) const;

  bool operator==(const Error& o) const { return kind_ == o.kind_ && a_ == o.a_ && b_ == o.b_; }

 private:
  Error(Kind k, std::string a, std::string b);
  void render();
  Kind kind_;
  std::string a_, b_, msg_;
  int code_ = 0;
  int os_ = 0;
};

// Shows a file-system path as text, every byte sequence that is not UTF-8 as U+FFFD.
std::string display_path(std::string_view bytes);

// Whether `e` says that memory could not be had: a failed allocation, or a thread whose stack
// could not be mapped. Told the one way, kOutOfMemory: the machine's limit, not a fault.
bool out_of_memory(const std::exception& e);
inline constexpr const char* kOutOfMemory = "out of memory";

}  // namespace norv::error

namespace norv {
using Error = error::Error;
}
