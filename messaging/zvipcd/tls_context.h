// The TLS settings every link of the router uses (OpenSSL).
//
// TLS 1.3 only, both ways authenticated: each side presents its certificate
// (config: certificate, key) and verifies the other's against the CA file
// (config: ca), with the purposes OpenSSL checks for a server and a client
// certificate, so a router's certificate must allow both (no extended key
// usage, or serverAuth and clientAuth). Session tickets are off: every link
// is a full handshake with both certificates. There is no plaintext mode and
// no built-in key.
//
// Which system a certificate belongs to: the dialling side asks for the
// peer's configured name (OpenSSL's host check on the DNS names of the
// certificate, or its common name when it has none; no wildcards). The
// accepting side finds the configured peer that the verified certificate
// names; a certificate naming none or several is refused.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "messaging/zvipcd/config.h"

namespace zv::zvipcd {

struct SslContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslContextDeleter>;

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslDeleter>;

// Loads the certificate, key and CA files. Null with *error on failure (the
// error names the file and OpenSSL's reason, never key material).
SslContext makeTlsContext(const RouterConfig& config, std::string* error);

// Prepares the dialling side to accept only a certificate for peerName.
bool expectPeerName(SSL* ssl, const std::string& peerName);

// The indexes of the configured peers whose name the certificate carries.
std::vector<size_t> peersNamedBy(X509* certificate, const std::vector<PeerConfig>& peers);

// OpenSSL's error queue as one short text, emptying it; `fallback` when the
// queue is empty.
std::string takeTlsError(const char* fallback);

}  // namespace zv::zvipcd
