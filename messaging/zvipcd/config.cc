#include "messaging/zvipcd/config.h"

#include <arpa/inet.h>

#include <fstream>

#include "messaging/node_name.h"
#include "messaging/number_text.h"
#include "messaging/settings.h"

namespace zv::zvipcd {
namespace {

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

bool isNumericAddress(std::string_view text) {
    const std::string copy(text);
    unsigned char raw[16];
    return inet_pton(AF_INET, copy.c_str(), raw) == 1 ||
           inet_pton(AF_INET6, copy.c_str(), raw) == 1;
}

bool parsePort(std::string_view text, uint16_t* port) {
    uint32_t value = 0;
    if (!messaging::parseUnsigned32(text, &value) || value == 0 || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

struct Limits {
    const char* key;
    uint32_t RouterConfig::*field;
    uint32_t min;
    uint32_t max;
};

constexpr uint32_t kMaxBufferCeiling = 256u << 20;  // the messaging library's own limit

const Limits kNumbers[] = {
    {"max_buffer", &RouterConfig::maxBuffer, 64, kMaxBufferCeiling},
    {"ping_interval_ms", &RouterConfig::pingIntervalMs, 10, 3600000},
    {"peer_timeout_ms", &RouterConfig::peerTimeoutMs, 20, 3600000},
    {"reconnect_min_ms", &RouterConfig::reconnectMinMs, 1, 3600000},
    {"reconnect_max_ms", &RouterConfig::reconnectMaxMs, 1, 3600000},
};

class Parser {
  public:
    explicit Parser(RouterConfig* config) : config_(config) {}

    bool line(size_t number, std::string_view text) {
        number_ = number;
        for (char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f) {
                return fail("control character");
            }
        }
        const std::vector<std::string_view> words = splitWords(text);
        if (words.empty() || words[0][0] == '#') {
            return true;
        }
        const std::string_view key = words[0];
        const size_t values = words.size() - 1;
        if (key == "system") {
            return values == 1 ? setName(words[1], &config_->system, &haveSystem_)
                               : fail("system takes one name");
        }
        if (key == "listen") {
            if (values != 2 || haveListen_) {
                return fail(haveListen_ ? "listen given twice" : "listen takes ADDRESS PORT");
            }
            haveListen_ = true;
            return endpoint(words[1], words[2], &config_->listen);
        }
        if (key == "certificate" || key == "key" || key == "ca") {
            std::string* path = key == "certificate" ? &config_->certificateFile
                                : key == "key"       ? &config_->keyFile
                                                     : &config_->caFile;
            if (values != 1) {
                return fail(std::string(key) + " takes one path");
            }
            if (!path->empty()) {
                return fail(std::string(key) + " given twice");
            }
            *path = std::string(words[1]);
            return true;
        }
        if (key == "peer") {
            return values == 3 ? peer(words[1], words[2], words[3])
                               : fail("peer takes NAME ADDRESS PORT");
        }
        for (const Limits& limits : kNumbers) {
            if (key == limits.key) {
                return setNumber(words, limits);
            }
        }
        return fail("unknown setting");
    }

    bool finish(std::string* error) {
        const char* missing = !haveSystem_                       ? "system"
                              : !haveListen_                     ? "listen"
                              : config_->certificateFile.empty() ? "certificate"
                              : config_->keyFile.empty()         ? "key"
                              : config_->caFile.empty()          ? "ca"
                              : config_->peers.empty()           ? "peer"
                                                                 : nullptr;
        if (missing != nullptr) {
            *error = std::string("missing setting: ") + missing;
            return false;
        }
        for (const PeerConfig& peer : config_->peers) {
            if (messaging::sameSystemName(peer.name, config_->system)) {
                *error = "a peer has this system's own name";
                return false;
            }
        }
        if (config_->reconnectMinMs > config_->reconnectMaxMs) {
            *error = "reconnect_min_ms is above reconnect_max_ms";
            return false;
        }
        if (config_->peerTimeoutMs <= config_->pingIntervalMs) {
            *error = "peer_timeout_ms must be above ping_interval_ms";
            return false;
        }
        return true;
    }

    const std::string& error() const { return error_; }

  private:
    bool fail(const std::string& what) {
        error_ = "line " + std::to_string(number_) + ": " + what;
        return false;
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

    bool peer(std::string_view name, std::string_view address, std::string_view port) {
        if (!messaging::isUsableSystemName(std::string(name))) {
            return fail("not a usable system name");
        }
        if (findPeer(*config_, name) >= 0) {
            return fail("peer named twice");
        }
        if (config_->peers.size() >= kMaxPeers) {
            return fail("too many peers");
        }
        PeerConfig peer;
        peer.name = std::string(name);
        if (!endpoint(address, port, &peer.endpoint)) {
            return false;
        }
        config_->peers.push_back(std::move(peer));
        return true;
    }

    bool setNumber(const std::vector<std::string_view>& words, const Limits& limits) {
        uint32_t value = 0;
        if (words.size() != 2 || !messaging::parseUnsigned32(words[1], &value) ||
            value < limits.min || value > limits.max) {
            return fail(std::string(limits.key) + " takes a number from " +
                        std::to_string(limits.min) + " to " + std::to_string(limits.max));
        }
        config_->*limits.field = value;
        return true;
    }

    RouterConfig* config_;
    size_t number_ = 0;
    bool haveSystem_ = false;
    bool haveListen_ = false;
    std::string error_;
};

}  // namespace

bool parseConfig(std::string_view text, RouterConfig* config, std::string* error) {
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
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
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

int findPeer(const RouterConfig& config, std::string_view system) {
    for (size_t i = 0; i < config.peers.size(); ++i) {
        if (messaging::sameSystemName(config.peers[i].name, system)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace zv::zvipcd
