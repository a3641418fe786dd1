// The TLS client set-up: trusted roots, versions, peer verification and the server name.
#include "proto/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdlib>
#include <filesystem>

#include "core/platform/fs.hpp"
#include "proto/link_error.hpp"

namespace norv::proto::tls {

namespace {
// Returns how many certificates the store accepted; a file that cannot be opened counts as zero,
// not as an error.
size_t add_pem_file(X509_STORE* store, const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) return 0;
  size_t n = 0;
  // One file may hold many certificates, so reading goes on until no further one is found.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++n;
    // The store takes its own reference when it adds a certificate, so ours is dropped whether or
    // not the add succeeded.
    X509_free(cert);
  }
  BIO_free(bio);
  // Running off the end of a PEM file leaves an error in OpenSSL's queue; left there, it could
  // surface later as the cause of an unrelated failure.
  ERR_clear_error();
  return n;
}

// Takes the oldest queued error as the text and empties the rest, so the next failure starts from
// a clean queue.
std::string ssl_error_text() {
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}
}  // namespace

size_t load_roots(X509_STORE* store) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  size_t n = 0;
  // An empty variable counts as unset. Once either one is set, the system bundle is not consulted,
  // even if nothing could be loaded.
  if ((file && *file) || (dir && *dir)) {
    if (file && *file) n += add_pem_file(store, file);
    if (dir && *dir) {
      const std::string folder = dir;
      for (const auto& [name, type] : platform::fs::list_dir(folder).entries) {
        // The check above ensures the folder is not empty, so back() is valid: "/a" and "/a/" both
        // give "/a/x.pem".
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st;
        if (platform::fs::status(path, st) == 0 && S_ISREG(st.st_mode)) n += add_pem_file(store, path);
      }
    }
    return n;
  }
  return add_pem_file(store, "/etc/ssl/certs/ca-certificates.crt");
}

std::shared_ptr<boost::asio::ssl::context> client_context() {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* raw = ctx->native_handle();
  X509_STORE* store = X509_STORE_new();
  if (!store) throw LinkError::transport("cannot configure TLS: " + ssl_error_text());
  size_t roots = load_roots(store);
  if (roots == 0) {
    // The context has not taken the store yet, so it must be freed here before throwing.
    X509_STORE_free(store);
    throw LinkError::transport("no trusted certificate authorities are available on this machine");
  }
  SSL_CTX_set_cert_store(raw, store);  // the context owns the store from here
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1)
    throw LinkError::transport("cannot configure TLS: " + ssl_error_text());
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

void bind_host(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  bool ok;
  // SNI carries DNS names only, so an address is set just for the certificate check.
  if (is_ip_literal(host)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    // A wildcard must fill its whole label: "*.example.com" can match, "f*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
         SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (!ok) throw LinkError::transport("cannot start TLS: " + ssl_error_text());
  // With no callback, the library's own verdict on the certificate stands.
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
}

}  // namespace norv::proto::tls
