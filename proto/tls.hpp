// The TLS client set-up one sync link shares with its blob host client: the trusted roots
// (SSL_CERT_FILE / SSL_CERT_DIR when set, else the system bundle), TLS 1.2 to 1.3, peer
// verification, and per connection the server name for SNI and the certificate check.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

// Declared only, so that the callers that just pass the settings on need not parse the network
// library.
namespace boost::asio::ssl {
class context;
}

namespace norv::proto::tls {

// Adds every PEM certificate named by the environment (or the system bundle) to `store`;
// unreadable files and certificates are skipped. Returns how many were added.
size_t load_roots(X509_STORE* store);

// A client context over a fresh root store; LinkError (transport) "no trusted certificate
// authorities are available on this machine" when no root could be added, "cannot configure
// TLS: {}" when the library refuses the set-up.
std::shared_ptr<boost::asio::ssl::context> client_context();

// Sets SNI (for a name, not an address) and the host or address the certificate must name.
// LinkError (transport) "cannot start TLS: {}" when the library refuses.
void bind_host(SSL* ssl, const std::string& host);

bool is_ip_literal(const std::string& host);

}  // namespace norv::proto::tls
