#include "core/sheet/zip.hpp"

#include <zip.h>

#include <fmt/format.h>

namespace norv::sheet::zip {

Archive::Archive(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw ZipError{m};
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) {
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    throw ZipError{"not a ZIP package (" + m + ")"};
  }
  zip_error_fini(&err);
  zip_ = z;
  source_ = src;
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    names_.push_back(name ? name : "");
  }
}

Archive::~Archive() {
  if (zip_) zip_discard(static_cast<zip_t*>(zip_));
}

bool Archive::has(std::string_view name) const {
  for (const auto& n : names_)
    if (n == name) return true;
  return false;
}

std::optional<std::string> Archive::read(std::string_view name) {
  // A later entry of the same name wins, as package readers do.
  for (size_t i = names_.size(); i-- > 0;)
    if (names_[i] == name) return read_index(i);
  return std::nullopt;
}

std::string Archive::read_index(size_t index) {
  zip_t* z = static_cast<zip_t*>(zip_);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) throw ZipError{fmt::format("cannot read entry {}", names_[index])};
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    throw ZipError{fmt::format("{} is encrypted", names_[index])};
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (!f) throw ZipError{fmt::format("cannot open entry {}: {}", names_[index], zip_strerror(z))};
  const uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  std::string out;
  char buf[65536];
  while (true) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      std::string m = zip_file_strerror(f);
      zip_fclose(f);
      throw ZipError{fmt::format("entry {} is damaged: {}", names_[index], m)};
    }
    if (got == 0) break;
    out.append(buf, size_t(got));
    total_ += uint64_t(got);
    // The sizes in the headers are not trusted: the caps apply to the bytes actually inflated.
    if (out.size() > kMaxEntryBytes || total_ > kMaxTotalBytes ||
        (out.size() > kRatioFloor && out.size() > kMaxRatio * std::max<uint64_t>(compressed, 1))) {
      zip_fclose(f);
      throw ZipError{fmt::format("entry {} inflates beyond the size this program reads", names_[index])};
    }
  }
  if (zip_fclose(f) != 0) throw ZipError{fmt::format("entry {} is damaged: {}", names_[index], zip_strerror(z))};
  return out;
}

std::string rewrite(std::string_view original, const std::map<std::string, std::optional<std::string>>& replace) {
  Archive in(original);
  zip_t* src = static_cast<zip_t*>(in.handle());
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!buf) throw ZipError{zip_error_strerror(&err)};
  zip_source_keep(buf);
  zip_t* out = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  if (!out) {
    zip_source_free(buf);
    throw ZipError{zip_error_strerror(&err)};
  }
  auto fail = [&](const std::string& what) {
    zip_discard(out);
    zip_source_free(buf);
    throw ZipError{what};
  };
  for (size_t i = 0; i < in.names().size(); ++i) {
    const std::string& name = in.names()[i];
    auto it = replace.find(name);
    zip_source_t* s = nullptr;
    bool fresh = false;
    if (it != replace.end()) {
      if (!it->second) continue;
      s = zip_source_buffer(out, it->second->data(), it->second->size(), 0);
      fresh = true;
    } else {
      s = zip_source_zip(out, src, i, ZIP_FL_COMPRESSED, 0, -1);
    }
    if (!s) fail(zip_strerror(out));
    zip_int64_t idx = zip_file_add(out, name.c_str(), s, ZIP_FL_ENC_RAW);
    if (idx < 0) {
      zip_source_free(s);
      fail(zip_strerror(out));
    }
    if (fresh) zip_set_file_compression(out, zip_uint64_t(idx), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(out) != 0) fail(zip_strerror(out));
  std::string bytes;
  if (zip_source_open(buf) == 0) {
    char chunk[65536];
    zip_int64_t n;
    while ((n = zip_source_read(buf, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(n));
    zip_source_close(buf);
  }
  zip_source_free(buf);
  return bytes;
}

}  // namespace norv::sheet::zip
