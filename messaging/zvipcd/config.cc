/*
 * Turns the text of a configuration file into a RouterConfig, or into one error message.
 * loadConfig reads the file and hands it to parseConfig, which feeds a Parser line by line and
 * then calls finish. What can be judged from the lines so far is judged at once; rules that span
 * settings, such as what a carrier requires or forbids, wait for finish, because settings may come
 * in any order. The Parser fills a scratch RouterConfig, so the caller's is assigned only after
 * all checks have passed.
 */
#include "messaging/zvipcd/config.h"

#include <arpa/inet.h>

#include <fstream>

#include "messaging/node_name.h"
#include "messaging/remote_route.h"
#include "messaging/settings.h"
#include "platform/number_text.h"

namespace zv::zvipcd {
namespace {

// The words are views into line and last only as long as the text they were cut from. Runs of
// blanks give no empty words, which lets Parser::line read words[i][0] without a check.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
            ++at;
        }
        if (at > start) {
            words.push_back(line.substr(start, at - start));
        }
    }
    return words;
}

// inet_pton needs a terminated string, which a string_view does not promise, hence the copy; 16
// bytes hold an address of either family.
bool isNumericAddress(std::string_view text) {
    const std::string copy(text);
    unsigned char raw[16];
    return inet_pton(AF_INET, copy.c_str(), raw) == 1 ||
           inet_pton(AF_INET6, copy.c_str(), raw) == 1;
}

bool parsePort(std::string_view text, uint16_t* port) {
    uint32_t value = 0;
    // Port 0 is refused: a listener bound to it would get a port of the kernel's choosing, which
    // no peer could know.
    if (!platform::parseUnsigned32(text, &value) || value == 0 || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

// One numeric setting: its word in the file, the member it fills and its range, both ends
// included. Parser::line looks keys up in the table below, so a new number needs a row there and
// no code.
struct Limits {
    const char* key;
    uint32_t RouterConfig::*field;
    uint32_t min;
    uint32_t max;
};

constexpr uint32_t kMaxBufferCeiling = 256u << 20;  // the messaging library's own limit

// These ranges judge each number by itself. That the minimum wait is not above the maximum, and
// the timeout is above the ping interval, is checked in finish, when both numbers of a pair are
// final.
const Limits kNumbers[] = {
    {"max_buffer", &RouterConfig::maxBuffer, 64, kMaxBufferCeiling},
    {"ping_interval_ms", &RouterConfig::pingIntervalMs, 10, 3600000},
    {"peer_timeout_ms", &RouterConfig::peerTimeoutMs, 20, 3600000},
    {"reconnect_min_ms", &RouterConfig::reconnectMinMs, 1, 3600000},
    {"reconnect_max_ms", &RouterConfig::reconnectMaxMs, 1, 3600000},
};

// Call line() for the lines in order, then finish() once. After a false from line() the message is
// in error(); finish() writes to its own argument instead. The size_t members ending in Line_ hold
// the number of the first line of their kind and 0 for none, which works because parseConfig
// counts lines from 1.
class Parser {
  public:
    explicit Parser(RouterConfig* config) : config_(config) {}

    bool line(size_t number, std::string_view text) {
        number_ = number;
        // This runs before the comment is cut off, so control characters are refused inside
        // comments too. The cast matters where char is signed: bytes from 0x80 up would be
        // negative there, fall below 0x20 and make UTF-8 text fail.
        for (char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f) {
                return fail("control character");
            }
        }
        std::vector<std::string_view> words = splitWords(text);
        // Just a word that begins with '#' opens a comment: "key /etc/a#b # mine" leaves the two
        // words "key" and "/etc/a#b".
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i][0] == '#') {
                words.resize(i);  // a comment to the end of the line
                break;
            }
        }
        if (words.empty()) {
            return true;
        }
        const std::string_view key = words[0];
        // The key is not counted. words is not empty here, so the subtraction cannot wrap.
        const size_t values = words.size() - 1;
        if (key == "system") {
            return values == 1 ? setName(words[1], &config_->system, &haveSystem_)
                               : fail("system takes one name");
        }
        if (key == "carrier") {
            if (values != 1 || (words[1] != "direct" && words[1] != "nats")) {
                return fail("carrier takes direct or nats");
            }
            // The value cannot show a repeat, since kDirect is also the default; the flag tells a
            // written "carrier direct" from none at all.
            if (haveCarrier_) {
                return fail("carrier given twice");
            }
            haveCarrier_ = true;
            config_->carrier = words[1] == "nats" ? CarrierKind::kNats : CarrierKind::kDirect;
            return true;
        }
        if (key == "listen") {
            if (values != 2 || haveListen_) {
                return fail(haveListen_ ? "listen given twice" : "listen takes ADDRESS PORT");
            }
            haveListen_ = true;
            // Whether listen is allowed cannot be decided yet, as the carrier line may still
            // follow; the number lets checkNats point back here.
            listenLine_ = number;
            return endpoint(words[1], words[2], &config_->listen);
        }
        if (key == "certificate" || key == "key" || key == "ca" || key == "nats_credentials") {
            std::string* path = key == "certificate" ? &config_->certificateFile
                                : key == "key"       ? &config_->keyFile
                                : key == "ca"        ? &config_->caFile
                                                     : &config_->natsCredentialsFile;
            if (values != 1) {
                return fail(std::string(key) + " takes one path");
            }
            // An empty path stands for "not given", which is unambiguous because splitWords yields
            // no empty words.
            if (!path->empty()) {
                return fail(std::string(key) + " given twice");
            }
            *path = std::string(words[1]);
            // Passed for all four keys, but natsLine takes note of nats_credentials alone; the
            // other three belong to both carriers.
            natsLine(key);
            return true;
        }
        if (key == "nats_url") {
            return values == 1 ? natsUrl(words[1]) : fail("nats_url takes one URL");
        }
        if (key == "nats_tls") {
            if (values != 1 || (words[1] != "on" && words[1] != "off")) {
                return fail("nats_tls takes on or off");
            }
            if (haveNatsTls_) {
                return fail("nats_tls given twice");
            }
            haveNatsTls_ = true;
            config_->natsTls = words[1] == "on";
            natsLine(key);
            return true;
        }
        if (key == "peer") {
            if (values == 1) {
                return peer(words[1], nullptr);
            }
            if (values == 3) {
                // peer() reads two adjacent words through this pointer, the address and the port;
                // three values guarantee that words[3] exists.
                return peer(words[1], &words[2]);
            }
            return fail("peer takes NAME ADDRESS PORT (carrier direct) or NAME (carrier nats)");
        }
        for (const Limits& limits : kNumbers) {
            if (key == limits.key) {
                return setNumber(words, limits);
            }
        }
        return fail("unknown setting");
    }

    // The checks stop at the first failure, so their order decides which of several mistakes is
    // reported. The required settings come first, and the later checks can count on them.
    bool finish(std::string* error) {
        const bool nats = config_->carrier == CarrierKind::kNats;
        if (!nats && natsSettingLine_ != 0) {
            *error = "line " + std::to_string(natsSettingLine_) + ": " + natsSetting_ +
                     " is a setting of carrier nats";
            return false;
        }
        const bool tls = !nats || config_->natsTls;
        const bool keyPair = !config_->certificateFile.empty() || !config_->keyFile.empty();
        // Direct links need the pair in any case. With nats it is needed when TLS is on and no
        // credentials file is given, and also when one half is present: credentials plus a
        // certificate but no key is reported as a missing "key".
        const bool needKeyPair = !nats || (tls && config_->natsCredentialsFile.empty()) || keyPair;
        const char* missing = !haveSystem_                                      ? "system"
                              : !nats && !haveListen_                           ? "listen"
                              : nats && config_->natsUrls.empty()               ? "nats_url"
                              : needKeyPair && config_->certificateFile.empty() ? "certificate"
                              : needKeyPair && config_->keyFile.empty()         ? "key"
                              : tls && config_->caFile.empty()                  ? "ca"
                              : config_->peers.empty() && !config_->anyPeer     ? "peer"
                                                                                : nullptr;
        if (missing != nullptr) {
            *error = std::string("missing setting: ") + missing;
            return false;
        }
        // The direct carrier settles crossing links by the order of the two system names, ignoring
        // case, and equal names would have no order.
        for (const PeerConfig& peer : config_->peers) {
            if (messaging::sameSystemName(peer.name, config_->system)) {
                *error = "a peer has this system's own name";
                return false;
            }
        }
        // The greeting's length is computed ahead so that an overlong one fails at start and not
        // on a link. System "alpha" with peers "b" and "gamma" needs the head plus 5 + 3, then 2
        // and 6, so 16 bytes beyond the head. `peer *` adds nothing, being a flag and not an entry
        // in peers.
        size_t greeting = messaging::kRouterGreetingHead.size() + config_->system.size() + 3;
        for (const PeerConfig& peer : config_->peers) {
            greeting += peer.name.size() + 1;
        }
        if (greeting > messaging::kMaxRouterGreeting) {
            *error = "the peer names are too long altogether (the library takes 64 KiB of them)";
            return false;
        }
        if (nats && !checkNats(error)) {
            return false;
        }
        // `peer *` was enough for the missing-peer check above, so the direct carrier, which needs
        // an address to dial, has to turn it down here.
        if (!nats && (anyPeerLine_ != 0 || peerWithoutAddressLine_ != 0)) {
            *error = "line " +
                     std::to_string(anyPeerLine_ != 0 ? anyPeerLine_ : peerWithoutAddressLine_) +
                     ": carrier direct takes peer NAME ADDRESS PORT";
            return false;
        }
        if (config_->reconnectMinMs > config_->reconnectMaxMs) {
            *error = "reconnect_min_ms is above reconnect_max_ms";
            return false;
        }
        // Equality is refused as well: an idle link sends its ping only once the interval has
        // passed, so the other end would close a working link before the ping could arrive. The
        // defaults, 5000 and 15000, leave room for pings at 5000 and 10000.
        if (config_->peerTimeoutMs <= config_->pingIntervalMs) {
            *error = "peer_timeout_ms must be above ping_interval_ms";
            return false;
        }
        return true;
    }

    const std::string& error() const { return error_; }

  private:
    // Returns false so that callers can return its result directly. The line number is the one
    // that line() stored on entry.
    bool fail(const std::string& what) {
        error_ = "line " + std::to_string(number_) + ": " + what;
        return false;
    }

    // rfind with position 0 is a prefix test. The first match is kept, since finish names a single
    // line when such settings appear under carrier direct.
    void natsLine(std::string_view key) {
        if (key.rfind("nats_", 0) == 0 && natsSettingLine_ == 0) {
            natsSettingLine_ = number_;
            natsSetting_ = std::string(key);
        }
    }

    bool checkNats(std::string* error) {
        if (listenLine_ != 0) {
            *error = "line " + std::to_string(listenLine_) +
                     ": listen is a setting of carrier direct (with carrier nats this router "
                     "only dials out)";
            return false;
        }
        if (peerWithAddressLine_ != 0) {
            *error = "line " + std::to_string(peerWithAddressLine_) +
                     ": carrier nats takes peer NAME, without an address";
            return false;
        }
        // Names travel as tokens of the subjects: a name that is not one would
        // widen a subscription or a permission, or not be deliverable at all.
        if (!isSubjectToken(config_->system)) {
            *error =
                "with carrier nats the system name must be made of letters, digits, '-' and '_'";
            return false;
        }
        for (const PeerConfig& peer : config_->peers) {
            if (!isSubjectToken(peer.name)) {
                *error =
                    "with carrier nats a peer name must be made of letters, digits, '-' "
                    "and '_' (peer " +
                    peer.name + ")";
                return false;
            }
        }
        if (!config_->natsTls) {
            for (const std::string& url : config_->natsUrls) {
                if (!isLoopbackPlainUrl(url)) {
                    *error =
                        "nats_tls off is only for a nats:// URL on a loopback address (a "
                        "test server); " +
                        url + " is not one";
                    return false;
                }
            }
        }
        return true;
    }

    // nats://127.x.y.z:PORT or nats://[::1]:PORT, nothing else.
    static bool isLoopbackPlainUrl(std::string_view url) {
        constexpr std::string_view kScheme = "nats://";
        if (url.substr(0, kScheme.size()) != kScheme) {
            return false;
        }
        std::string_view rest = url.substr(kScheme.size());
        std::string host;
        std::string_view port;
        // The text is compared literally, so a longer spelling of the same IPv6 address is
        // refused, and the colon before the port must follow directly.
        if (rest.substr(0, 5) == "[::1]") {
            host = "::1";
            rest.remove_prefix(5);
            if (rest.empty() || rest[0] != ':') {
                return false;
            }
            port = rest.substr(1);
        } else {
            const size_t colon = rest.find(':');
            if (colon == std::string_view::npos) {
                return false;
            }
            host = std::string(rest.substr(0, colon));
            port = rest.substr(colon + 1);
            unsigned char raw[4];
            if (inet_pton(AF_INET, host.c_str(), raw) != 1 || raw[0] != 127) {
                return false;
            }
        }
        uint16_t number = 0;
        // The number itself is not kept; the call just checks that there is a valid port.
        return parsePort(port, &number);
    }

    bool natsUrl(std::string_view url) {
        natsLine("nats_url");
        const bool tls = url.rfind("tls://", 0) == 0;
        const bool plain = url.rfind("nats://", 0) == 0;
        if (!tls && !plain) {
            return fail("nats_url takes tls://HOST:PORT (or nats:// with nats_tls off)");
        }
        const std::string_view rest = url.substr(tls ? 6 : 7);
        // The last colon separates the port, so a bracketed IPv6 host keeps its own: "[::1]:4222"
        // splits into "[::1]" and "4222". A colon at position 0 means the host is empty.
        const size_t colon = rest.rfind(':');
        uint16_t port = 0;
        if (rest.empty() || colon == std::string_view::npos || colon == 0 ||
            !parsePort(rest.substr(colon + 1), &port) ||
            rest.find_first_of("@/?#") != std::string_view::npos) {
            // No user or password in the URL: credentials are the files'.
            return fail("nats_url takes tls://HOST:PORT (no user, password or path)");
        }
        if (config_->natsUrls.size() >= kMaxNatsUrls) {
            return fail("too many nats_url lines");
        }
        config_->natsUrls.emplace_back(url);
        return true;
    }

    bool setName(std::string_view word, std::string* name, bool* seen) {
        if (*seen) {
            return fail("system given twice");
        }
        if (!messaging::isUsableSystemName(std::string(word))) {
            return fail("not a usable system name");
        }
        *seen = true;
        *name = std::string(word);
        return true;
    }

    bool endpoint(std::string_view address, std::string_view port, Endpoint* out) {
        if (!isNumericAddress(address)) {
            return fail("not a numeric IPv4 or IPv6 address");
        }
        if (!parsePort(port, &out->port)) {
            return fail("not a port from 1 to 65535");
        }
        out->address = std::string(address);
        return true;
    }

    // where: ADDRESS and PORT, or null for a peer of carrier nats.
    bool peer(std::string_view name, const std::string_view* where) {
        if (name == "*" && where == nullptr) {
            if (config_->anyPeer) {
                return fail("peer * given twice");
            }
            config_->anyPeer = true;
            anyPeerLine_ = number_;
            return true;
        }
        if (name == "*") {
            return fail("peer * takes no address (and is for carrier nats)");
        }
        if (!messaging::isUsableSystemName(std::string(name))) {
            return fail("not a usable system name");
        }
        // Case is ignored, so "Alpha" after "alpha" is refused. Lookups by name stop at the first
        // match, so a second entry would never be found.
        if (findPeer(*config_, name) >= 0) {
            return fail("peer named twice");
        }
        // The limit follows the form of the line, because the carrier may not be known yet. Mixed
        // forms do not get past finish, which refuses addresses under nats and bare names under
        // direct.
        if (config_->peers.size() >= (where != nullptr ? kMaxPeers : kMaxNatsPeers)) {
            return fail("too many peers");
        }
        PeerConfig peer;
        peer.name = std::string(name);
        if (where != nullptr) {
            if (!endpoint(where[0], where[1], &peer.endpoint)) {
                return false;
            }
            if (peerWithAddressLine_ == 0) {
                peerWithAddressLine_ = number_;
            }
        } else if (peerWithoutAddressLine_ == 0) {
            peerWithoutAddressLine_ = number_;
        }
        config_->peers.push_back(std::move(peer));
        return true;
    }

    bool setNumber(const std::vector<std::string_view>& words, const Limits& limits) {
        uint32_t value = 0;
        // The number of words is checked here because the table loop in line() does not look at
        // it. value is compared only after parsing has succeeded.
        if (words.size() != 2 || !platform::parseUnsigned32(words[1], &value) ||
            value < limits.min || value > limits.max) {
            return fail(std::string(limits.key) + " takes a number from " +
                        std::to_string(limits.min) + " to " + std::to_string(limits.max));
        }
        // Nothing notes that the key was seen, so a repeated number replaces the earlier one,
        // unlike the names and paths.
        config_->*limits.field = value;
        return true;
    }

    RouterConfig* config_;
    size_t number_ = 0;
    bool haveSystem_ = false;
    bool haveListen_ = false;
    bool haveCarrier_ = false;
    bool haveNatsTls_ = false;
    size_t listenLine_ = 0;
    size_t anyPeerLine_ = 0;
    size_t peerWithAddressLine_ = 0;
    size_t peerWithoutAddressLine_ = 0;
    size_t natsSettingLine_ = 0;
    std::string natsSetting_;
    std::string error_;
};

}  // namespace

bool parseConfig(std::string_view text, RouterConfig* config, std::string* error) {
    // loadConfig has its own check while reading; this one covers callers that pass text directly.
    if (text.size() > kMaxConfigBytes) {
        *error = "file larger than 1 MiB";
        return false;
    }
    RouterConfig parsed;
    Parser parser(&parsed);
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Takes off one carriage return, so files with CRLF line ends parse; one anywhere else
        // fails as a control character.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!parser.line(number, line)) {
            *error = parser.error();
            return false;
        }
    }
    if (!parser.finish(error)) {
        return false;
    }
    *config = std::move(parsed);
    return true;
}

bool loadConfig(const std::string& path, RouterConfig* config, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    std::string text;
    text.reserve(4096);
    char chunk[4096];
    // The last read usually comes up short and sets the fail state although it delivered bytes;
    // gcount() keeps that partial chunk. The read after it delivers 0 and ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
        // Checked per chunk, so an endless source is given up at most one chunk past the limit and
        // not read until memory runs out.
        if (text.size() > kMaxConfigBytes) {
            *error = path + ": file larger than 1 MiB";
            return false;
        }
    }
    if (file.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    if (!parseConfig(text, config, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// The ranges are spelled out so that the locale has no say, as it would with isalnum. This keeps
// out '.', which separates subject tokens in NATS, and the wildcards '*' and '>'.
bool isSubjectToken(std::string_view name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The result indexes config.peers. Names are distinct once a configuration has been parsed, so the
// first match is the only one.
int findPeer(const RouterConfig& config, std::string_view system) {
    for (size_t i = 0; i < config.peers.size(); ++i) {
        if (messaging::sameSystemName(config.peers[i].name, system)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace zv::zvipcd
