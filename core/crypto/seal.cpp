// Content ids, AES-256-GCM sealing and opening of blobs, path hashes and sealed names.
#include "core/crypto/seal.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "core/error.hpp"
#include "core/platform/random.hpp"
#include "core/text/unicode.hpp"

namespace norv::crypto {

Blake3Digest content_id(KeyView content_key, std::span<const uint8_t> blob) {
  Blake3 h(content_key);
  h.update(blob.data(), blob.size());
  Blake3Digest d = h.finalize();
  // The hasher holds the key in its state.
  wipe(&h, sizeof h);
  return d;
}

namespace {

// Fetched on the first call and kept for the life of the process, so sealing many blobs pays for
// the provider lookup once. Initialisation of a function-local static is thread-safe.
const EVP_CIPHER* gcm() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Ctx new_ctx() {
  Ctx c(EVP_CIPHER_CTX_new());
  if (!c) throw std::bad_alloc();
  return c;
}

[[noreturn]] void cipher_failed() { throw std::runtime_error("AES-256-GCM failed in the cipher library"); }

// OpenSSL takes int lengths; blobs are at most a few MiB, but cut larger inputs into parts.
template <typename F>
void in_parts(uint8_t* p, size_t n, F&& f) {
  // 2^30 fits an int, and GCM is a stream, so where the cuts fall does not change the output: 2.5
  // GiB goes through as 1, 1 and 0.5 GiB.
  constexpr size_t part = size_t(1) << 30;
  while (n > 0) {
    size_t k = n < part ? n : part;
    f(p, static_cast<int>(k));
    p += k;
    n -= k;
  }
}

}  // namespace

Bytes seal(KeyView key, std::span<const uint8_t> plaintext) {
  // One allocation, filled by copying rather than zeroed first: nonce, plaintext, tag.
  Bytes out;
  // Reserving the final size means the insert and the second resize below never reallocate, which
  // would leave a copy of the plaintext in freed memory.
  out.reserve(plaintext.size() + seal_overhead);
  out.resize(nonce_len);
  // The nonce comes first, so a refusal throws before any plaintext has been copied. GCM must
  // never see the same nonce twice under one key.
  if (!platform::random::try_fill_entropy(out.data(), nonce_len)) throw EntropyRefused();
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  out.resize(plaintext.size() + seal_overhead);
  uint8_t* body = out.data() + nonce_len;
  Ctx ctx = new_ctx();
  // The nonce is read from the front of the output itself. Its 12 bytes are GCM's default length,
  // so no length has to be set.
  if (EVP_EncryptInit_ex2(ctx.get(), gcm(), key.data(), out.data(), nullptr) != 1) cipher_failed();
  int len = 0;
  // Encrypts in place: GCM ciphertext is as long as the plaintext, so each part overwrites exactly
  // itself.
  in_parts(body, plaintext.size(), [&](uint8_t* p, int k) {
    if (EVP_EncryptUpdate(ctx.get(), p, &len, p, k) != 1) cipher_failed();
  });
  // Final writes no bytes for GCM, but it completes the tag, so it has to run before the tag is
  // fetched into the last 16 bytes.
  if (EVP_EncryptFinal_ex(ctx.get(), body + plaintext.size(), &len) != 1) cipher_failed();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_len, body + plaintext.size()) != 1) cipher_failed();
  return out;
}

Bytes open(KeyView key, std::span<const uint8_t> sealed) {
  // Without this check the subtraction below would wrap around. Exactly 28 bytes is valid and
  // opens to an empty plaintext.
  if (sealed.size() < seal_overhead)
    throw Error::invalid("sealed blob", std::to_string(sealed.size()) + " bytes is shorter than the " +
                                            std::to_string(seal_overhead) + "-byte nonce and tag");
  size_t n = sealed.size() - seal_overhead;
  uint8_t tag[tag_len];
  // For a 100-byte input n is 72 and the tag starts at byte 84. It is copied out because the
  // control call below takes a non-const pointer.
  std::memcpy(tag, sealed.data() + nonce_len + n, tag_len);
  Ctx ctx = new_ctx();
  if (EVP_DecryptInit_ex2(ctx.get(), gcm(), key.data(), sealed.data(), nullptr) != 1) cipher_failed();
  // The ciphertext is read once, where it lies: each piece is decrypted into a small buffer that
  // stays in cache and appended from there, so the output is neither zeroed nor copied first.
  Bytes out;
  out.reserve(n);
  constexpr size_t piece = 32u << 10;
  uint8_t plain[piece];
  int len = 0;
  for (size_t at = 0; at < n; at += piece) {
    size_t k = std::min(piece, n - at);
    // The insert below appends k bytes of the buffer, so the cipher must have produced exactly
    // that many.
    if (EVP_DecryptUpdate(ctx.get(), plain, &len, sealed.data() + nonce_len + at, int(k)) != 1 || size_t(len) != k)
      cipher_failed();
    out.insert(out.end(), plain, plain + k);
  }
  wipe(plain, sizeof plain);
  // The expected tag must be set before Final, which does the comparison; until then the bytes in
  // the output are unverified.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_len, tag) != 1) cipher_failed();
  if (EVP_DecryptFinal_ex(ctx.get(), plain, &len) != 1) {
    // Nothing of an unauthenticated plaintext leaves this function.
    wipe(out.data(), out.size());
    throw Error::invalid("sealed blob", "authentication failed");
  }
  return out;
}

// Normalising first gives one hash to a name whether its é is one code point or an e with a
// combining accent.
Digest32 path_hash(const VaultKeys& keys, std::string_view path) {
  return hmac_sha256(keys.path(), as_bytes(text::nfc(path)));
}

// The fresh nonce makes each sealing of one path different, so sealed names cannot be compared for
// equality; path_hash is the stable value.
Bytes seal_name(const VaultKeys& keys, std::string_view path) { return seal(keys.name(), as_bytes(text::nfc(path))); }

// The reasons are string literals, so the returned view outlives the argument.
std::optional<std::string_view> name_refusal(std::string_view t) {
  if (!text::valid_utf8(t)) return "not valid UTF-8";
  if (t.empty()) return "empty";
  if (t.find('\0') != std::string_view::npos) return "contains a NUL byte";
  if (t.find('\\') != std::string_view::npos) return "contains a backslash; vault paths are /-separated";
  if (t.front() == '/') return "absolute";
  size_t start = 0;
  // Checks each component between slashes. The last one runs to the end of the text, so "a/" fails
  // on an empty final component just as "a//b" does on its middle one.
  while (true) {
    size_t slash = t.find('/', start);
    std::string_view c = t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (c == "." || c == "..") return "has a . or .. component";
    // Setting bit 0x20 folds ASCII capitals to lower case, so "C:" and "c:" are both refused, at
    // any depth.
    if (c.size() == 2 && c[1] == ':' && ((c[0] | 0x20) >= 'a' && (c[0] | 0x20) <= 'z'))
      return "has a Windows drive-letter component";
    if (c.empty()) return "has an empty component";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

std::string open_name(const VaultKeys& keys, std::span<const uint8_t> sealed) {
  Bytes b = open(keys.name(), sealed);
  std::string t(b.begin(), b.end());
  // Authentication shows only that the sealer held the key, so the text still has to pass the path
  // rules.
  if (auto why = name_refusal(t)) throw Error::invalid("sealed path", std::string(*why));
  return t;
}

}  // namespace norv::crypto
