/*
 * Turns zvweb's arguments into an Options. parseOptions() fills a local copy word by word, hands a
 * --listen value to parseListen(), and checks the rules that span several options only after the
 * last word, so their order on the command line does not matter. The caller's Options is written
 * only on success, and a refusal leaves its reason in *why.
 */
#include "tools/zvweb/zvweb_options.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace zv::zvweb {
namespace {

bool isLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool isAddress(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool parseListen(const std::string& value, Options* options, std::string* why) {
    std::string host;
    std::string port;
    if (!value.empty() && value[0] == '[') {
        const size_t close = value.find(']');
        if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':') {
            *why = "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8470 or [::1]:8470";
            return false;
        }
        // For "[::1]:8470" close is 4: the host is the 3 characters from 1, "::1", and the port
        // starts at 6.
        host = value.substr(1, close - 1);
        port = value.substr(close + 2);
    } else {
        const size_t colon = value.rfind(':');
        // Exactly one colon is allowed, so an IPv6 address without brackets, as in ::1:8470, is
        // refused: its port could not be told apart.
        if (colon == std::string::npos || value.find(':') != colon) {
            *why = "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8470 or [::1]:8470";
            return false;
        }
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    if (!isAddress(host)) {
        *why = "--listen: \"" + host + "\" is not an IP address";
        return false;
    }
    // strtoul would take a sign or leading space, so only digits get that far; five of them at
    // most (99999) cannot overflow it.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoul(port.c_str(), nullptr, 10) > 65535) {
        *why = "--listen: the port is a number from 0 to 65535";
        return false;
    }
    options->host = host;
    options->port = static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
    return true;
}

}  // namespace

const char* usageText() {
    return "usage: zvweb [--listen ADDRESS:PORT] [--token-file FILE] [--certificate FILE --key "
           "FILE]\n"
           "Serves the managing console in a browser: one page, and a WebSocket per console\n"
           "at /console?node=NODE. --listen is 127.0.0.1:8470 by default; an address other\n"
           "than loopback needs --certificate and --key (TLS). The login token is made at\n"
           "start and printed in the page's address, or read from --token-file (mode 0600).\n";
}

bool parseOptions(const std::vector<std::string>& arguments, Options* options, std::string* why) {
    Options parsed;
    bool haveListen = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--help" || word == "-h") {
            // Help ends the parsing at once: later words are not looked at, but an error in an
            // earlier one has already been returned.
            parsed.help = true;
            *options = parsed;
            return true;
        }
        if (word != "--listen" && word != "--token-file" && word != "--certificate" &&
            word != "--key") {
            *why = "unknown argument \"" + word + "\"";
            return false;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            *why = word + " needs a value";
            return false;
        }
        const std::string& value = arguments[++i];
        std::string* target = word == "--token-file"    ? &parsed.tokenFile
                              : word == "--certificate" ? &parsed.certificate
                              : word == "--key"         ? &parsed.key
                                                        : nullptr;
        if (target == nullptr) {
            // The host has a default, so a repeat cannot be seen from it as it can for the other
            // options; hence the flag.
            if (haveListen) {
                *why = "--listen given twice";
                return false;
            }
            haveListen = true;
            if (!parseListen(value, &parsed, why)) {
                return false;
            }
            continue;
        }
        // Empty values were refused above, so a non-empty target means the option came before.
        if (!target->empty()) {
            *why = word + " given twice";
            return false;
        }
        *target = value;
    }
    if (parsed.certificate.empty() != parsed.key.empty()) {
        *why = "--certificate and --key go together";
        return false;
    }
    // Testing the certificate alone is enough, as the check above has made sure that a key comes
    // with it.
    if (!isLoopback(parsed.host) && parsed.certificate.empty()) {
        *why = "listening on " + parsed.host +
               " (not loopback) needs TLS: give --certificate FILE --key FILE";
        return false;
    }
    *options = parsed;
    return true;
}

}  // namespace zv::zvweb
