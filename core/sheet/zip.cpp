// ZIP packages read from memory with bounded decompression, and rewritten with parts replaced.
#include "core/sheet/zip.hpp"

#include "core/text/unicode.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include <fmt/format.h>

namespace norv::sheet::zip {

namespace {

// Memory that cannot be had is out of memory, never damage of the bytes: std::bad_alloc, which
// every road tells as such.
void out_of_memory_if(bool none) {
  if (none) throw std::bad_alloc();
}
bool no_memory(const zip_error_t* e) { return e && zip_error_code_zip(e) == ZIP_ER_MEMORY; }

}  // namespace

Archive::Archive(std::string_view bytes) {
  bool lenient = false;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    if (no_memory(&err)) {
      zip_error_fini(&err);
      throw std::bad_alloc();
    }
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw ZipError{m};
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z && err.zip_err == ZIP_ER_INCONS) {
    // Local headers that disagree with the central directory (a producer's slip): the central
    // directory's word is taken, as other readers take it. Each entry is still read within the
    // caps and checked against its checksum; two entries of one name stay refused below.
    zip_error_fini(&err);
    zip_error_init(&err);
    z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (z) lenient = true;
  }
  if (!z) {
    const bool memory = no_memory(&err);
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    out_of_memory_if(memory);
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
  if (lenient) {
    std::vector<std::string> sorted = names_;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      zip_discard(z);  // the source with it
      zip_ = source_ = nullptr;
      throw ZipError{"not a ZIP package (the package holds two entries of one name)"};
    }
  }
}

Archive::~Archive() {
  if (zip_) zip_discard(static_cast<zip_t*>(zip_));
}


std::optional<size_t> Archive::index_of(std::string_view name) const {
  // A later entry of the same name wins, as package readers do; part names are compared without
  // case ("xl/SharedStrings.xml" is the shared strings part), an exact match first.
  for (size_t i = names_.size(); i-- > 0;)
    if (names_[i] == name) return i;
  for (size_t i = names_.size(); i-- > 0;)
    if (text::ascii_iequal(names_[i], name)) return i;
  return std::nullopt;
}

bool Archive::has(std::string_view name) const { return index_of(name).has_value(); }

std::optional<std::string> Archive::read(std::string_view name) {
  if (auto i = index_of(name)) return read_index(*i);
  return std::nullopt;
}

namespace {

struct FileCloser {
  zip_file_t* f;
  ~FileCloser() {
    if (f) zip_fclose(f);
  }
};

}  // namespace

std::string Archive::read_index(size_t index) {
  zip_t* z = static_cast<zip_t*>(zip_);
  const std::string& name = names_[index];
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) throw ZipError{fmt::format("cannot read entry {}", name)};
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    throw ZipError{fmt::format("{} is encrypted", name)};
  const uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  // The sizes in the headers are not trusted: the caps apply to the bytes actually inflated, and
  // are checked before each piece is kept, so a refused entry never costs more than its cap.
  // The ratio is taken against the compressed bytes consumed so far, which unmasks a bomb within
  // its first megabyte instead of after the whole part cap.
  auto check = [&](uint64_t have, uint64_t more, uint64_t consumed) {
    const uint64_t next = have + more;
    if (next > kMaxEntryBytes || total_ + more > kMaxTotalBytes ||
        (next > kRatioFloor && next > kMaxRatio * std::max<uint64_t>(consumed, 1)))
      throw ZipError{fmt::format("entry {} inflates beyond the size this program reads", name)};
  };
  std::string out;
  char buf[65536];
  const bool deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE;
  if (!deflated) {
    FileCloser f{zip_fopen_index(z, index, 0)};
    if (!f.f) out_of_memory_if(no_memory(zip_get_error(z)));
    if (!f.f) throw ZipError{fmt::format("cannot open entry {}: {}", name, zip_strerror(z))};
    while (true) {
      zip_int64_t got = zip_fread(f.f, buf, sizeof buf);
      if (got < 0) out_of_memory_if(no_memory(zip_file_get_error(f.f)));
      if (got < 0) throw ZipError{fmt::format("entry {} is damaged: {}", name, zip_file_strerror(f.f))};
      if (got == 0) break;
      check(out.size(), uint64_t(got), compressed);
      out.append(buf, size_t(got));
      total_ += uint64_t(got);
    }
    zip_file_t* done = f.f;
    f.f = nullptr;
    if (zip_fclose(done) != 0) throw ZipError{fmt::format("entry {} is damaged: {}", name, zip_strerror(z))};
    return out;
  }
  FileCloser f{zip_fopen_index(z, index, ZIP_FL_COMPRESSED)};
  if (!f.f) out_of_memory_if(no_memory(zip_get_error(z)));
  if (!f.f) throw ZipError{fmt::format("cannot open entry {}: {}", name, zip_strerror(z))};
  z_stream zs{};
  const int init = inflateInit2(&zs, -MAX_WBITS);
  out_of_memory_if(init == Z_MEM_ERROR);
  if (init != Z_OK) throw ZipError{fmt::format("cannot open entry {}", name)};
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&zs};
  auto damaged = [&](std::string_view why) { return ZipError{fmt::format("entry {} is damaged: {}", name, why)}; };
  char in[65536];
  uLong crc = crc32(0, nullptr, 0);
  bool finished = false;
  while (!finished) {
    zip_int64_t got = zip_fread(f.f, in, sizeof in);
    if (got < 0) out_of_memory_if(no_memory(zip_file_get_error(f.f)));
    if (got < 0) throw damaged(zip_file_strerror(f.f));
    if (got == 0) throw damaged("the compressed data ends early");
    zs.next_in = reinterpret_cast<Bytef*>(in);
    zs.avail_in = uInt(got);
    while (zs.avail_in > 0 || !finished) {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      int rc = inflate(&zs, Z_NO_FLUSH);
      out_of_memory_if(rc == Z_MEM_ERROR);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw damaged(zs.msg ? zs.msg : "invalid compressed data");
      const size_t made = sizeof buf - zs.avail_out;
      if (made) {
        check(out.size(), made, zs.total_in);
        out.append(buf, made);
        total_ += made;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), uInt(made));
      }
      if (rc == Z_STREAM_END) {
        finished = true;
        break;
      }
      if (made == 0 && (rc == Z_BUF_ERROR || zs.avail_in == 0)) break;  // needs more input
    }
  }
  if ((st.valid & ZIP_STAT_CRC) && crc != st.crc) throw damaged("CRC error");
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
    // A part named with other case than the stored entry's is that entry.
    if (it == replace.end())
      for (auto r = replace.begin(); r != replace.end(); ++r)
        if (text::ascii_iequal(r->first, name) && in.index_of(r->first) == i) it = r;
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
