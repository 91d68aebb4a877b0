/*
 * Builds the OpenSSL context for the router's links and matches certificates to configured system
 * names. makeTlsContext sets the protocol rules, then loads certificate, key and CA in turn,
 * stopping at the first failure with a null context and a filled error text. expectPeerName leaves
 * the check of one name to the handshake, while peersNamedBy tests a certificate against each
 * configured peer; both use the same host flags, so the two directions agree on what matches.
 */
#include "messaging/zvipcd/tls_context.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>

#include "messaging/zvipcd/log.h"

namespace zv::zvipcd {
namespace {

constexpr unsigned int kHostFlags = X509_CHECK_FLAG_NO_WILDCARDS;

}  // namespace

std::string takeTlsError(const char* fallback) {
    std::string text;
    // Each call removes the oldest entry of this thread's queue, so the loop leaves nothing behind
    // that a later failure could report as its own.
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) {
            text += "; ";
        }
        text += line;
    }
    return text.empty() ? std::string(fallback) : printable(text);
}

SslContext makeTlsContext(const RouterConfig& config, std::string* error) {
    SslContext context(SSL_CTX_new(TLS_method()));
    if (!context) {
        *error = "TLS: " + takeTlsError("cannot make a context");
        return nullptr;
    }
    SSL_CTX* ctx = context.get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        *error = "TLS: " + takeTlsError("TLS 1.3 not available");
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // In TLS 1.3 the no-ticket option alone still permits stateful tickets; a count of zero stops
    // the accepting side from sending any.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // A write may finish after part of the buffer, and a retry may pass the same bytes from
    // another address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

    if (SSL_CTX_use_certificate_chain_file(ctx, config.certificateFile.c_str()) != 1) {
        *error = "certificate " + config.certificateFile + ": " + takeTlsError("unusable");
        return nullptr;
    }
    struct stat key {};
    // Any permission bit for group or others causes the warning, but loading goes on: 0640 & 077
    // leaves 040, so the log shows mode 640.
    if (::stat(config.keyFile.c_str(), &key) == 0 && (key.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(key.st_mode & 0777));
        logLine("warning: key " + config.keyFile + " is open to other users (mode " + mode + ")");
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, config.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        *error = "key " + config.keyFile + ": " + takeTlsError("unusable");
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        *error =
            "key " + config.keyFile + " does not belong to certificate " + config.certificateFile;
        // The text above is fixed, so OpenSSL's entries are dropped here instead of turning up in
        // the next takeTlsError.
        ERR_clear_error();
        return nullptr;
    }
    if (SSL_CTX_load_verify_locations(ctx, config.caFile.c_str(), nullptr) != 1) {
        *error = "ca " + config.caFile + ": " + takeTlsError("unusable");
        return nullptr;
    }
    return context;
}

bool expectPeerName(SSL* ssl, const std::string& peerName) {
    SSL_set_hostflags(ssl, kHostFlags);
    return SSL_set1_host(ssl, peerName.c_str()) == 1;
}

std::vector<size_t> peersNamedBy(X509* certificate, const std::vector<PeerConfig>& peers) {
    std::vector<size_t> named;
    if (certificate == nullptr) {
        return named;
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        if (X509_check_host(certificate, peers[i].name.data(), peers[i].name.size(), kHostFlags,
                            nullptr) == 1) {
            named.push_back(i);
        }
    }
    return named;
}

}  // namespace zv::zvipcd
