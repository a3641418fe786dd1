// LibreOffice for the tests that check workbooks against it: run headless on a profile of the
// test's own, copied from one prepared once per build folder.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/text/hex.hpp"
#include "tests/paths.hpp"
#include "tests/support.hpp"

namespace norv::e2e {

namespace soffice_detail {

namespace fs = std::filesystem;

inline const char* const kSoffice = "/usr/bin/soffice";

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string file_url(const fs::path& p) { return "file://" + norv::text::percent_encode(p.string(), "/"); }

inline std::string with_profile(const fs::path& profile) {
  return std::string(kSoffice) + " " + quoted("-env:UserInstallation=" + file_url(profile)) + " --headless";
}

// The version of the installed LibreOffice as its profile records it ("7.4"), or "".
inline std::string installed_version() {
  const std::string xcd = slurp("/usr/lib/libreoffice/share/registry/main.xcd");
  const size_t at = xcd.find("oor:name=\"ooSetupVersion\">");
  if (at == std::string::npos) return "";
  const size_t from = xcd.find("<value>", at), to = xcd.find("</value>", at);
  if (from == std::string::npos || to == std::string::npos || from > to || from - at > 64) return "";
  std::string v = xcd.substr(from + 7, to - from - 7);
  if (v.empty() || v.find_first_not_of("0123456789.") != std::string::npos) return "";
  return v;
}

// A profile that has been started once, with the version it last ran recorded: a headless run
// never records it, and without it every start runs the graphics self-tests (seconds of drawing
// on large surfaces). Made under a lock, so that tests started side by side make it once; the
// finished folder appears by a rename.
inline fs::path prepared_profile() {
  const fs::path done = fs::path(test_paths::binary_dir) / "soffice-profile";
  if (fs::is_directory(done / "user")) return done;
  const int lock = ::open((done.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return {};
  while (::flock(lock, LOCK_EX) != 0)
    if (errno != EINTR) {
      ::close(lock);
      return {};
    }
  fs::path result;
  std::error_code ec;
  if (fs::is_directory(done / "user")) {
    result = done;
  } else {
    const fs::path staging = done.string() + ".new", home = done.string() + ".home";
    fs::remove_all(staging, ec);
    fs::remove_all(home, ec);
    fs::create_directories(home, ec);
    // A real conversion, so that the profile is left as after any other run.
    std::ofstream(home / "seed.csv") << "a\n";
    const std::string cmd = "cd " + quoted(home.string()) + " && HOME=" + quoted(home.string()) + " timeout 120 " +
                            with_profile(staging) + " --convert-to xlsx seed.csv > /dev/null 2>&1";
    const fs::path xcu = staging / "user" / "registrymodifications.xcu";
    std::string text = std::system(cmd.c_str()) == 0 ? slurp(xcu.string()) : "";
    const size_t end = text.rfind("</oor:items>");
    const std::string version = installed_version();
    if (end != std::string::npos) {
      if (!version.empty())
        text.insert(end, "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                         "oor:op=\"fuse\"><value>" + version + "</value></prop></item>\n");
      std::ofstream(xcu, std::ios::binary | std::ios::trunc) << text;
      fs::rename(staging, done, ec);
      if (!ec) result = done;
    }
    fs::remove_all(home, ec);
    if (result.empty()) fs::remove_all(staging, ec);
  }
  ::close(lock);
  return result;
}

}  // namespace soffice_detail

// The start of a shell command that runs LibreOffice headless on a copy of the prepared profile
// made in `dir` (two runs on one profile would hand their work to each other).
inline std::string soffice_in(const std::filesystem::path& dir) {
  using namespace soffice_detail;
  if (!fs::exists(kSoffice)) return "";
  const fs::path prepared = prepared_profile();
  const fs::path own = dir / ".soffice-profile";
  std::error_code ec;
  if (!prepared.empty()) fs::copy(prepared, own, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  // Without a prepared profile LibreOffice makes one of its own there, only more slowly.
  return with_profile(own);
}

}  // namespace norv::e2e
