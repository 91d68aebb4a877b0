/*
 * Carries buffers between this system and its peers over one NATS connection with one
 * subscription. start() makes the eventfd, fills the client options once and connects; later
 * connections reuse those options. The client's callbacks leave messages, log lines and flags
 * under lock_ and wake the router, whose onReadable() empties them, passes the messages to the
 * sink through take(), and sets a restart time if the connection has closed. runDeadlines() then
 * replaces the connection. Reconnecting to a lost server is the client's work; starting over after
 * a close is the router's.
 */
#include "messaging/zvipcd/nats_carrier.h"

#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "messaging/zvipcd/frame.h"
#include "messaging/zvipcd/log.h"
#include "messaging/zvipcd/nats_credentials.h"
#include "messaging/zvipcd/nats_subject.h"

namespace zv::zvipcd {
namespace {

using messaging::LockGuard;

// How long the end of the carrier waits for the client's threads.
constexpr int64_t kEndWaitMs = 3000;
// A credentials file is small; a larger one is no credentials file.
constexpr size_t kMaxCredentialsBytes = 64 * 1024;
// The client waits this long for a server to answer a connect.
constexpr int64_t kConnectTimeoutMs = 5000;

// nats_GetLastError reads the calling thread's last error, so this belongs right after the failed
// call and on the same thread.
std::string natsText(natsStatus status) {
    std::string text = natsStatus_GetText(status);
    const char* detail = nats_GetLastError(nullptr);
    // The client's detail is often just the status text again; comparing them avoids a doubled
    // message.
    if (detail != nullptr && *detail != '\0' && text != detail) {
        text += std::string(": ") + detail;
    }
    return printable(text);
}

// Warns when the group or others have any permission bit: 0640 & 077 is 040, so it warns, while
// 0600 gives 0. It never stops the start, and a file that cannot be examined is passed over in
// silence.
void warnIfOpen(const std::string& path, const char* what) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        logLine(std::string("warning: ") + what + " " + printable(path) +
                " is open to other users (mode " + mode + ")");
    }
}

}  // namespace

NatsCarrier::NatsCarrier(const RouterConfig& config, PeerTable& peers, RouterCounters& counters,
                         CarrierSink& sink)
    : config_(config),
      peers_(peers),
      counters_(counters),
      sink_(sink),
      ownLower_(lowerCase(config.system)),
      restartBackoff_(config.reconnectMinMs, config.reconnectMaxMs) {}

NatsCarrier::~NatsCarrier() {
    // From here on onReadable() would schedule no restart.
    ending_ = true;
    if (subscription_ != nullptr) {
        // The handler may still run once: wait for the client to say it is
        // done before the carrier goes.
        if (natsSubscription_SetOnCompleteCB(subscription_, onSubscriptionDone, this) == NATS_OK &&
            natsSubscription_Unsubscribe(subscription_) == NATS_OK) {
            // Waits only if both calls worked. Otherwise no completion callback may be coming, and
            // the wait would use up its whole time for nothing.
            waitForEnd(&subscriptionDone_);
        }
        natsSubscription_Destroy(subscription_);
    }
    if (connection_ != nullptr) {
        // Closing makes the client call onClosed, which sets closed_. If the connection had closed
        // earlier, the flag is still set and the wait returns at once.
        natsConnection_Close(connection_);
        waitForEnd(&closed_);
        natsConnection_Destroy(connection_);
    }
    if (options_ != nullptr) {
        natsOptions_Destroy(options_);
    }
    {
        // The queued messages belong to the client library, so they are freed before
        // nats_CloseAndWait below. Left to the member destructors, they would be freed after it.
        LockGuard hold(lock_);
        inbox_.clear();
    }
    // The client's own threads and memory: this is the one connection a
    // router has.
    nats_CloseAndWait(kEndWaitMs);
}

// The flag is tested under the lock before any waiting, so a callback that came early is not
// missed. A timeout is not reported: the caller goes on either way.
void NatsCarrier::waitForEnd(bool* flag) {
    std::unique_lock<messaging::Lock> hold(lock_);
    ended_.wait_for(hold, std::chrono::milliseconds(kEndWaitMs), [flag] { return *flag; });
}

// Runs once, from start(). On failure options_ may be partly filled; the destructor frees it.
bool NatsCarrier::setOptions(std::string* error) {
    if (natsOptions_Create(&options_) != NATS_OK) {
        *error = "cannot set up the NATS client";
        return false;
    }
    std::vector<const char*> urls;
    for (const std::string& url : config_.natsUrls) {
        urls.push_back(url.c_str());
    }
    const std::string name = "zvipcd " + config_.system;
    // Turns the peer timeout into a number of unanswered pings. A timeout of 30000 ms with pings
    // every 10000 ms allows 3; a timeout of 5000 ms would divide to 0, so it is raised to 1. The
    // ping interval must not be 0.
    const int maxPingsOut =
        static_cast<int>(std::max<uint32_t>(1, config_.peerTimeoutMs / config_.pingIntervalMs));
    struct Step {
        const char* what;
        natsStatus status;
    };
    // The setters run while this array is being built, so they have all been called before the
    // loop below looks at the first status. The callbacks are given this as their closure, so the
    // carrier must stay at one address while the client runs.
    const Step steps[] = {
        {"servers", natsOptions_SetServers(options_, urls.data(), static_cast<int>(urls.size()))},
        {"name", natsOptions_SetName(options_, name.c_str())},
        {"timeout", natsOptions_SetTimeout(options_, kConnectTimeoutMs)},
        {"ping", natsOptions_SetPingInterval(options_, config_.pingIntervalMs)},
        {"pings", natsOptions_SetMaxPingsOut(options_, maxPingsOut)},
        {"reconnect", natsOptions_SetAllowReconnect(options_, true)},
        {"reconnects", natsOptions_SetMaxReconnect(options_, -1)},
        {"reconnect wait", natsOptions_SetReconnectWait(options_, config_.reconnectMinMs)},
        {"reconnect delay", natsOptions_SetCustomReconnectDelay(options_, reconnectDelay, this)},
        {"reconnect buffer", natsOptions_SetReconnectBufSize(options_, kReconnectBufferBytes)},
        {"retry", natsOptions_SetRetryOnFailedConnect(options_, true, onConnected, this)},
        {"no echo", natsOptions_SetNoEcho(options_, true)},
        {"send at once", natsOptions_SetSendAsap(options_, true)},
        {"callbacks", natsOptions_SetDisconnectedCB(options_, onDisconnected, this)},
        {"callbacks", natsOptions_SetReconnectedCB(options_, onReconnected, this)},
        {"callbacks", natsOptions_SetClosedCB(options_, onClosed, this)},
        {"callbacks", natsOptions_SetErrorHandler(options_, onError, this)},
    };
    for (const Step& step : steps) {
        if (step.status != NATS_OK) {
            *error =
                std::string("NATS client setting (") + step.what + "): " + natsText(step.status);
            return false;
        }
    }
    // A TLS step that fails ends the setup, so the carrier never falls back to an unencrypted
    // connection when natsTls is on. The client certificate is optional, the CA file is not.
    if (config_.natsTls) {
        if (natsOptions_SetSecure(options_, true) != NATS_OK) {
            *error = "the NATS client has no TLS: " + natsText(NATS_ERR);
            return false;
        }
        if (natsOptions_LoadCATrustedCertificates(options_, config_.caFile.c_str()) != NATS_OK) {
            *error = "cannot load the CA file " + config_.caFile + ": " + natsText(NATS_ERR);
            return false;
        }
        if (!config_.certificateFile.empty() &&
            natsOptions_LoadCertificatesChain(options_, config_.certificateFile.c_str(),
                                              config_.keyFile.c_str()) != NATS_OK) {
            *error = "cannot load the certificate " + config_.certificateFile + " or key " +
                     config_.keyFile + ": " + natsText(NATS_ERR);
            return false;
        }
        if (!config_.keyFile.empty()) {
            warnIfOpen(config_.keyFile, "key");
        }
    }
    if (!config_.natsCredentialsFile.empty()) {
        // Checked first to give the system's reason. setCredentials() does not tell an unopened
        // file from an empty one and would say that it holds no credentials.
        if (::access(config_.natsCredentialsFile.c_str(), R_OK) != 0) {
            *error = "cannot read the credentials file " + config_.natsCredentialsFile + ": " +
                     std::strerror(errno);
            return false;
        }
        if (!setCredentials(error)) {
            return false;
        }
        warnIfOpen(config_.natsCredentialsFile, "credentials file");
    }
    return true;
}

// Reads the file only to learn which kind it is and, for a bare seed, to derive the public key the
// client asks for. The client itself is given the path, not the secret.
bool NatsCarrier::setCredentials(std::string* error) {
    const std::string& path = config_.natsCredentialsFile;
    std::string text;
    {
        std::ifstream file(path, std::ios::binary);
        char chunk[4096];
        // The last, short read fails but still has bytes, hence the gcount test. A file of 5000
        // bytes gives 4096, then 904, then 0, which ends the loop.
        while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
            text.append(chunk, static_cast<size_t>(file.gcount()));
            // Stops at the first chunk past the limit, so a huge file costs at most 69632 bytes of
            // memory (65536 + 4096).
            if (text.size() > kMaxCredentialsBytes) {
                break;
            }
        }
        // The chunk may hold the seed. OPENSSL_cleanse is used because a compiler may drop a
        // memset on memory that is not read again.
        OPENSSL_cleanse(chunk, sizeof chunk);
    }
    std::string seed;
    std::string publicKey;
    const CredentialsKind kind =
        text.size() > kMaxCredentialsBytes ? CredentialsKind::kNone : credentialsKind(text, &seed);
    // The kind is known and seed is a copy of its own, so the file's text is no longer needed.
    OPENSSL_cleanse(text.data(), text.size());
    natsStatus status = NATS_ERR;
    switch (kind) {
        case CredentialsKind::kUserJwt:
            status = natsOptions_SetUserCredentialsFromFiles(options_, path.c_str(), nullptr);
            break;
        case CredentialsKind::kUserSeed:
            // The seed's checksum is verified here, so a mistyped seed is reported at start rather
            // than as a refused login later.
            if (!userPublicKey(seed, &publicKey)) {
                OPENSSL_cleanse(seed.data(), seed.size());
                *error = "the credentials file " + path + " holds no valid user nkey seed";
                return false;
            }
            status = natsOptions_SetNKeyFromSeed(options_, publicKey.c_str(), path.c_str());
            break;
        case CredentialsKind::kNone:
            *error = "the credentials file " + path +
                     " holds neither NATS user credentials (a JWT and its seed) nor a user "
                     "nkey seed";
            return false;
    }
    OPENSSL_cleanse(seed.data(), seed.size());
    if (status != NATS_OK) {
        *error = "cannot use the credentials file " + path + ": " + natsText(status);
        return false;
    }
    return true;
}

// The eventfd has to exist before connect(): the client's threads may call wake() as soon as a
// connection is tried.
bool NatsCarrier::start(std::string* error) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) {
        *error = std::string("cannot make an eventfd: ") + std::strerror(errno);
        return false;
    }
    return setOptions(error) && connect(error);
}

bool NatsCarrier::connect(std::string* error) {
    {
        LockGuard hold(lock_);
        // Reset before the connect call, since onClosed may run on another thread before that call
        // returns. A reset after it could wipe out a real close, and the router would then never
        // start over.
        closed_ = false;
        subscriptionDone_ = false;
    }
    // With retry on, a server not reachable now is no failure: the client
    // keeps trying in the background and says so through onConnected.
    const natsStatus connected = natsConnection_Connect(&connection_, options_);
    if (connected != NATS_OK && connected != NATS_NOT_YET_CONNECTED) {
        *error = "cannot connect to the NATS servers: " + natsText(connected);
        return false;
    }
    if (connected == NATS_OK) {
        pushLine("nats connected to " + connectedUrl());
    }
    const std::string subject = inboxSubject(config_.system);
    const natsStatus subscribed =
        natsConnection_Subscribe(&subscription_, connection_, subject.c_str(), onMessage, this);
    if (subscribed == NATS_CONNECTION_CLOSED) {
        // The client gave up on its first attempts already: onClosed has
        // been called, and the router starts over after its back-off.
        subscription_ = nullptr;
        // Success, although nothing is subscribed: connection_ stays set until runDeadlines()
        // drops it.
        return true;
    }
    if (subscribed != NATS_OK) {
        *error = "cannot subscribe to " + subject + ": " + natsText(subscribed);
        return false;
    }
    // The client's own queue is kept short of ours: what does not fit is
    // dropped there and counted as a slow consumer.
    natsSubscription_SetPendingLimits(subscription_, static_cast<int>(kInboxMessages) * 2,
                                      static_cast<int>(kInboxBytes));
    return true;
}

// The subscription goes before the connection it belongs to. The null pointers make send() count
// noLink and let connect() fill them again; calling this twice does no harm.
void NatsCarrier::dropConnection() {
    if (subscription_ != nullptr) {
        natsSubscription_Destroy(subscription_);
        subscription_ = nullptr;
    }
    if (connection_ != nullptr) {
        natsConnection_Destroy(connection_);
        connection_ = nullptr;
    }
}

std::string NatsCarrier::startedText() const {
    std::string text = "carrier nats, " + std::to_string(config_.natsUrls.size()) + " server(s), ";
    text += config_.anyPeer ? "any peer" : std::to_string(config_.peers.size()) + " peer(s)";
    return text + ", subscribed to " + inboxSubject(config_.system);
}

// Empty when there is no connection or no server at present; statusText() relies on this to decide
// whether to show the last error.
std::string NatsCarrier::connectedUrl() const {
    char url[512] = "";
    if (connection_ == nullptr ||
        natsConnection_GetConnectedUrl(connection_, url, sizeof url) != NATS_OK) {
        return "";
    }
    return printable(url);
}

// May be called from any thread. Several wakes before the router reads add up in the eventfd's
// counter and are cleared by a single read.
void NatsCarrier::wake() {
    const uint64_t one = 1;
    // A full counter still wakes the reader; nothing to do on failure.
    (void)!::write(wake_.get(), &one, sizeof one);
}

// Only the last accepted line is compared, so A, B, A gives three lines and A, A gives one.
// lastLine_ outlives the emptying in onReadable(), so a repeat is left out even when the first was
// logged long ago.
void NatsCarrier::pushLine(std::string line) {
    {
        LockGuard hold(lock_);
        // The router is behind, or the same line again (a server refusing
        // every publish): the counters still tell. The router is woken all
        // the same: what the line comes with (a closed connection) is news.
        if (lines_.size() < kPendingLines && line != lastLine_) {
            // Copied before the move on the next line empties it.
            lastLine_ = line;
            lines_.push_back(std::move(line));
        }
    }
    wake();
}

void NatsCarrier::onMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    auto* self = static_cast<NatsCarrier*>(closure);
    // Takes ownership first, so a message that is dropped below is freed on return. It is declared
    // outside the locked block, so that happens after the lock is released.
    Message owned(message);
    const size_t length = static_cast<size_t>(std::max(0, natsMsg_GetDataLength(message)));
    // Stays true for both kinds of drop; only a message queued behind others turns it off.
    bool wake = true;
    {
        LockGuard hold(self->lock_);
        // The length is checked before anything is read from the payload.
        if (length > self->config_.maxBuffer + kBufferFrameExtra) {
            ++self->inboxOversized_;
        } else if (self->inbox_.size() >= kInboxMessages ||
                   self->inboxBytes_ + length > kInboxBytes) {
            ++self->inboxFull_;
        } else {
            // Behind other messages the router has been woken for already.
            wake = self->inbox_.empty();
            // Counts payload bytes only. onReadable() sets the sum back to 0 when it takes the
            // whole inbox, so the two must change together under the lock.
            self->inboxBytes_ += length;
            self->inbox_.push_back(std::move(owned));
        }
    }
    if (wake) {
        self->wake();  // a drop too: the counters come out at once
    }
}

void NatsCarrier::onConnected(natsConnection* connection, void* closure) {
    auto* self = static_cast<NatsCarrier*>(closure);
    // Uses the connection passed in, not connection_, which belongs to the router's thread and may
    // not be set yet when this runs. The buffer stays empty if there is no URL.
    char url[512] = "";
    natsConnection_GetConnectedUrl(connection, url, sizeof url);
    self->pushLine("nats connected to " + printable(url));
}

// The connection is only interrupted here, not closed: closed_ stays false, no restart is
// scheduled, and the client goes on trying by itself.
void NatsCarrier::onDisconnected(natsConnection*, void* closure) {
    auto* self = static_cast<NatsCarrier*>(closure);
    ++self->disconnects_;
    self->pushLine("nats server lost; buffering while reconnecting");
}

void NatsCarrier::onReconnected(natsConnection* connection, void* closure) {
    auto* self = static_cast<NatsCarrier*>(closure);
    // Counts the client's own reconnects; connections made anew by runDeadlines() are counted in
    // restarts_.
    ++self->reconnects_;
    char url[512] = "";
    natsConnection_GetConnectedUrl(connection, url, sizeof url);
    self->pushLine("nats reconnected to " + printable(url));
}

void NatsCarrier::onClosed(natsConnection* connection, void* closure) {
    auto* self = static_cast<NatsCarrier*>(closure);
    const char* why = nullptr;
    const natsStatus last = natsConnection_GetLastError(connection, &why);
    {
        LockGuard hold(self->lock_);
        // Set before pushLine() wakes the router. The other way round, onReadable() could run in
        // between, see false, and have no later wake to make it look again.
        self->closed_ = true;
    }
    self->ended_.notify_all();
    // The client gives up on some failures (a server certificate that does
    // not verify, a refused authentication); the router starts over after
    // its back-off, unless it is ending.
    self->pushLine("nats connection closed: " +
                   printable(std::string(natsStatus_GetText(last)) +
                             (why != nullptr && *why != '\0' ? std::string(": ") + why : "")));
}

// No wake for the router: only the destructor waits for this flag.
void NatsCarrier::onSubscriptionDone(void* closure) {
    auto* self = static_cast<NatsCarrier*>(closure);
    {
        LockGuard hold(self->lock_);
        self->subscriptionDone_ = true;
    }
    self->ended_.notify_all();
}

void NatsCarrier::onError(natsConnection* connection, natsSubscription*, natsStatus status,
                          void* closure) {
    auto* self = static_cast<NatsCarrier*>(closure);
    // Counted even when pushLine() leaves the line out as a repeat, so the status answer shows how
    // often it happens.
    ++self->serverErrors_;
    // The server's own words (a permissions violation names the subject).
    const char* text = nullptr;
    std::string reason = natsStatus_GetText(status);
    if (natsConnection_GetLastError(connection, &text) != NATS_OK && text != nullptr &&
        *text != '\0') {
        reason += std::string(": ") + text;
    }
    self->pushLine("nats error: " + printable(reason));
}

int64_t NatsCarrier::reconnectDelay(natsConnection*, int attempts, void* closure) {
    // After each pass over every server: doubling from reconnect_min_ms to
    // reconnect_max_ms, with up to a quarter more at random, so that a fleet
    // does not come back to a restarted server all at once.
    const auto* self = static_cast<const NatsCarrier*>(closure);
    // With a minimum of 500 and a maximum of 30000, attempt 1 gives 500, attempt 3 gives 2000, and
    // attempt 7 reaches 32000 and is cut to 30000. The random part comes after the cut, so the
    // result can pass the maximum: here up to 37499.
    int64_t delay = self->config_.reconnectMinMs;
    for (int i = 1; i < attempts && delay < self->config_.reconnectMaxMs; ++i) {
        delay *= 2;
    }
    delay = std::min<int64_t>(delay, self->config_.reconnectMaxMs);
    const int64_t spread = delay / 4;
    // A delay below 4 ms has a spread of 0, which must not be used as a divisor.
    return delay + (spread > 0 ? static_cast<int64_t>(nats_NowInNanoSeconds() % spread) : 0);
}

// Grows on demand, as peers can be added to the table while the router runs. New entries start at
// zero. Growing moves the vector, so the reference must be used at once and not kept.
NatsCarrier::PeerCounts& NatsCarrier::counts(size_t peer) {
    if (peerCounts_.size() <= peer) {
        peerCounts_.resize(peers_.size() > peer ? peers_.size() : peer + 1);
    }
    return peerCounts_[peer];
}

// True means that the client took the message, not that a server has it: it may still sit in the
// reconnect buffer. The frame must be at least kFrameHead bytes long, or the length below would
// wrap around.
bool NatsCarrier::send(size_t peer, std::vector<uint8_t>&& frame, int64_t) {
    if (connection_ == nullptr) {
        ++counters_.noLink;  // between a closed connection and the next
        return false;
    }
    // The message is the BUFFER payload: the frame without its length and type.
    const uint8_t* payload = frame.data() + kFrameHead;
    const size_t length = frame.size() - kFrameHead;
    const int64_t serverLimit = natsConnection_GetMaxPayload(connection_);
    // A limit of 0 or less means none is known, and the check is left to the client, whose
    // NATS_MAX_PAYLOAD is counted as oversized below. A message stopped here does not count in
    // publishFailed_.
    if (serverLimit > 0 && static_cast<int64_t>(length) > serverLimit) {
        ++counters_.oversized;
        return false;
    }
    const std::string subject = subjectFor(peers_.name(peer), config_.system);
    const natsStatus status =
        natsConnection_Publish(connection_, subject.c_str(), payload, static_cast<int>(length));
    if (status == NATS_OK) {
        ++published_;
        ++counts(peer).sent;
        return true;
    }
    ++publishFailed_;
    if (status == NATS_MAX_PAYLOAD) {
        ++counters_.oversized;
    } else {
        // Disconnected with the reconnect buffer full, or closed.
        ++counters_.noLink;
    }
    // Never cleared, so the status answer goes on showing the latest failure after later messages
    // have gone through.
    lastFailure_ = natsText(status);
    return false;
}

void NatsCarrier::onReadable(int64_t nowMs) {
    // The eventfd is emptied before the inbox is taken. In the other order, a message arriving in
    // between would have its wake erased and would lie in the inbox until something else woke the
    // router.
    uint64_t ignored = 0;
    (void)!::read(wake_.get(), &ignored, sizeof ignored);
    std::deque<Message> messages;
    std::deque<std::string> lines;
    bool closed = false;
    {
        // The queues are swapped out, so the client's threads wait only for this short block and
        // not for logging or the sink.
        LockGuard hold(lock_);
        messages.swap(inbox_);
        inboxBytes_ = 0;
        lines.swap(lines_);
        closed = closed_;
        // The callbacks do not touch the router's counters, which have no lock; their tallies are
        // carried over here on the router's thread.
        counters_.oversized += inboxOversized_;
        counters_.queueFull += inboxFull_;
        inboxOversized_ = 0;
        inboxFull_ = 0;
    }
    for (const std::string& line : lines) {
        logLine(line);
    }
    // restartAtMs_ below 0 means that no restart is pending. Without that test each further wake
    // would push the restart back and lengthen the back-off.
    if (closed && !ending_ && restartAtMs_ < 0) {
        restartAtMs_ = nowMs + restartBackoff_.next();
    } else if (!closed && connection_ != nullptr &&
               natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED) {
        // Reset only once a server is really connected, so connections that close before that keep
        // waiting longer each time.
        restartBackoff_.reset();
    }
    for (Message& message : messages) {
        take(std::move(message), nowMs);
    }
}

// Owns the message, which is freed on return: to, from and payload point into it and are valid
// only until then.
void NatsCarrier::take(Message message, int64_t nowMs) {
    std::string_view to;
    std::string_view from;
    const char* subject = natsMsg_GetSubject(message.get());
    if (subject == nullptr || !parseSubject(subject, &to, &from)) {
        ++counters_.malformed;
        return;
    }
    if (to != ownLower_) {
        ++counters_.misrouted;
        return;
    }
    // The sending system is the one the server let publish on this subject.
    const int peer = from == ownLower_ ? -1 : peers_.find(from, true);
    if (peer < 0) {
        ++counters_.refused;
        return;
    }
    // Counts what passed the subject checks; the peer's own count rises only if the sink accepts
    // the buffer, so the total can be higher than the sum over the peers.
    ++received_;
    const auto* payload = reinterpret_cast<const uint8_t*>(natsMsg_GetData(message.get()));
    const size_t length = static_cast<size_t>(std::max(0, natsMsg_GetDataLength(message.get())));
    if (sink_.fromPeer(static_cast<size_t>(peer), payload, length, nowMs)) {
        ++counts(static_cast<size_t>(peer)).received;
    }
}

int64_t NatsCarrier::nextDeadline(int64_t) const {
    // The client keeps its own time and its news comes through fd(); the
    // router's only deadline is starting over after the client gave up.
    return restartAtMs_;
}

void NatsCarrier::runDeadlines(int64_t nowMs) {
    if (restartAtMs_ < 0 || nowMs < restartAtMs_) {
        return;
    }
    // Cleared first, so that onReadable() can schedule again if the new connection closes too.
    restartAtMs_ = -1;
    dropConnection();
    std::string error;
    if (!connect(&error)) {
        logLine("nats: " + error);
        // connect() can fail after the connection was made, when subscribing fails, so what it
        // left behind is dropped before the next try.
        dropConnection();
        restartAtMs_ = nowMs + restartBackoff_.next();
        return;
    }
    ++restarts_;
    logLine("nats connection started again");
}

// Runs on the router's thread; only the counters that the callbacks raise are atomic and read with
// load().
std::string NatsCarrier::statusText(int64_t) const {
    const char* state = "closed";
    switch (connection_ != nullptr ? natsConnection_Status(connection_) : NATS_CONN_STATUS_CLOSED) {
        case NATS_CONN_STATUS_CONNECTED:
            state = "connected";
            break;
        case NATS_CONN_STATUS_CONNECTING:
            state = "connecting";
            break;
        case NATS_CONN_STATUS_RECONNECTING:
            state = "reconnecting";
            break;
        case NATS_CONN_STATUS_DISCONNECTED:
            state = "disconnected";
            break;
        default:
            break;
    }
    const std::string url = connectedUrl();
    std::string text = std::string("carrier nats state=") + state +
                       " server=" + (url.empty() ? "-" : url) +
                       " servers=" + std::to_string(config_.natsUrls.size()) +
                       " tls=" + (config_.natsTls ? "on" : "off") +
                       " disconnects=" + std::to_string(disconnects_.load()) +
                       " reconnects=" + std::to_string(reconnects_.load()) +
                       " published=" + std::to_string(published_) +
                       " publish_failed=" + std::to_string(publishFailed_) +
                       " received=" + std::to_string(received_) +
                       " server_errors=" + std::to_string(serverErrors_.load()) +
                       " restarts=" + std::to_string(restarts_) + "\n";
    if (!lastFailure_.empty()) {
        text += "carrier nats last_failure=" + lastFailure_ + "\n";
    }
    if (url.empty() && connection_ != nullptr) {
        // Why no server has taken the connection (the client's own words:
        // a refused connection, a certificate that did not verify).
        const char* why = nullptr;
        const natsStatus last = natsConnection_GetLastError(connection_, &why);
        if (last != NATS_OK) {
            text += "carrier nats last_error=" +
                    printable(std::string(natsStatus_GetText(last)) +
                              (why != nullptr && *why != '\0' ? std::string(": ") + why : "")) +
                    "\n";
        }
    }
    const size_t shown = std::min(peers_.size(), kStatusPeers);
    for (size_t i = 0; i < shown; ++i) {
        // peerCounts_ grows only when a peer first sends or is sent something, so later peers may
        // have no entry yet and are shown with zeros.
        const PeerCounts none;
        const PeerCounts& count = i < peerCounts_.size() ? peerCounts_[i] : none;
        text +=
            "peer " + peers_.name(i) + " subject=" + subjectFor(peers_.name(i), config_.system) +
            (peers_.configured(i) ? "" : " admitted=any") + " sent=" + std::to_string(count.sent) +
            " received=" + std::to_string(count.received) + "\n";
    }
    // With 300 peers, 256 are listed and this line says 44.
    if (peers_.size() > shown) {
        text += "peers_not_listed=" + std::to_string(peers_.size() - shown) + "\n";
    }
    return text;
}

}  // namespace zv::zvipcd
