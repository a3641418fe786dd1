// Vault keys: Argon2id from the password to the master key, HKDF-SHA256 to the four sub-keys.
#include "core/crypto/keys.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/error.hpp"
#include "core/platform/memory.hpp"
#include "core/text/unicode.hpp"

namespace norv::crypto {

Digest32 sha256(std::span<const uint8_t> bytes) {
  Digest32 out;
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

Digest32 hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  Digest32 out;
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &len);
  return out;
}

namespace {
// HMAC-SHA256 straight into an owned buffer, so the output never sits in an unwiped one.
Secret hmac_into(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  Secret out(32);
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &len);
  return out;
}
}  // namespace

Secret hkdf::extract(std::span<const uint8_t> input_key) {
  static const uint8_t zero_salt[32] = {};
  return hmac_into(zero_salt, input_key);
}

Secret hkdf::expand_first(KeyView prk, std::string_view info) {
  std::vector<uint8_t> msg(info.begin(), info.end());
  msg.push_back(0x01);
  return hmac_into(prk, msg);
}

VaultKeys VaultKeys::from_master(KeyView master) {
  static constexpr std::string_view labels[] = {"norv/v1/content", "norv/v1/path", "norv/v1/name", "norv/v1/id"};
  Secret prk = hkdf::extract(master);
  Secret all(4 * key_len);
  for (size_t i = 0; i < 4; ++i) {
    Secret k = hkdf::expand_first(prk.view<32>(), labels[i]);
    std::memcpy(all.data() + i * key_len, k.data(), key_len);
  }
  return VaultKeys(std::move(all));
}

Digest32 VaultKeys::key_hash() const { return sha256(id()); }

namespace {

std::span<const uint8_t> as_span(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Argon2's working memory passes through these, so the 64 MiB are wiped by us whatever the
// library's own clearing does. Huge pages halve a derivation's cost: its passes read the buffer
// at random, and 4 KiB pages spent about as long in faults and TLB misses as in the hashing.
int argon2_allocate(uint8_t** memory, size_t bytes) {
  *memory = static_cast<uint8_t*>(platform::map_large_buffer(bytes));
  return *memory ? 0 : -1;
}

void argon2_free(uint8_t* memory, size_t bytes) {
  wipe(memory, bytes);
  platform::free_large_buffer(memory, bytes);
}

}  // namespace

Secret master_key(std::string_view password, const Salt& salt) {
  // The normalised copy and ICU's working copies all live in owned buffers.
  std::vector<Secret> scratch;
  auto alloc = [&](size_t n) {
    scratch.emplace_back(n);
    return scratch.back().data();
  };
  std::optional<std::string_view> normalised = text::nfc_into(password, alloc);
  if (!normalised || normalised->size() > UINT32_MAX) throw Error::invalid("password", "password is too long");
  // The normalised password in a buffer of its own size; the working copies go at once.
  Secret pw = Secret::copy_of(as_span(*normalised));
  scratch.clear();

  Secret out(key_len);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = key_len;
  ctx.pwd = pw.data();
  ctx.pwdlen = static_cast<uint32_t>(pw.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = salt_len;
  ctx.t_cost = 3;
  ctx.m_cost = 65536;
  ctx.lanes = 4;
  ctx.threads = 4;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = argon2_allocate;
  ctx.free_cbk = argon2_free;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (rc != ARGON2_OK) throw Error::invalid("password", text::ascii_lower(argon2_error_message(rc)));
  return out;
}

VaultKeys derive(std::string_view password, const Salt& salt) {
  Secret master = master_key(password, salt);
  return VaultKeys::from_master(master.view<key_len>());
}

}  // namespace norv::crypto
