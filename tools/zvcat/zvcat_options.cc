/*
 * Turns the command line into an Options value or a reason for refusing it. parseOptions goes over
 * the words once, filling a local copy, then checks the rules that span several options, so their
 * order on the command line does not matter. The packet lengths come last, since they depend on
 * --packet and the compression options together. *options is written only when the result is true.
 */
#include "tools/zvcat/zvcat_options.h"

#include <cstdlib>

#include "tools/common/host_packet.h"
#include "tools/common/node_name_check.h"
#include "tools/common/printable.h"

namespace zv::zvcat {
namespace {

bool parseNumber(const std::string& text, unsigned long maximum, unsigned long* value) {
    // The digit test comes first because strtoul itself would accept leading blanks and a sign,
    // and would wrap "-1" to a huge value. Ten digits are enough for both maximums in use, and
    // leading zeros count towards them.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = std::strtoul(text.c_str(), nullptr, 10);
    return *value <= maximum;
}

}  // namespace

const char* usageText() {
    return "usage: zvcat --listen NODE [--wait SECONDS] [OPTIONS]\n"
           "       zvcat --node NODE --to PARTNER [OPTIONS]\n"
           "Standard input goes to the partner; what the partner sends goes to standard output.\n"
           "  --progress       bytes and rate on standard error\n"
           "  --compress       have the library compress data packets when that is faster,\n"
           "                   that is when the connection, not the compression, holds the\n"
           "                   transfer back (zvcat measures the time sending takes either way)\n"
           "  --compress-always  have the library compress every data packet\n"
           "  --packet BYTES   largest packet to send, 7 to 65535 (compressed packets: 6144,\n"
           "                   and with a compression option BYTES is at most 6144)\n"
           "  --wait SECONDS   answering side: give up when no caller came in time\n"
           "  --verbose        say how the connection ended also when it went well\n";
}

bool parseOptions(const std::vector<std::string>& arguments, Options* options, std::string* why) {
    Options parsed;
    bool haveNode = false;
    bool haveTo = false;
    // 0 stands for "--packet not given"; it cannot be a given value, because the option refuses
    // any length that does not exceed the header.
    unsigned long packetLength = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const bool takesValue = word == "--listen" || word == "--node" || word == "--to" ||
                                word == "--packet" || word == "--wait";
        // This one test lets each branch below use ++i without a bounds check. The next word is
        // taken as the value whatever it looks like: in "--listen --wait", "--wait" becomes the
        // node name.
        if (takesValue && i + 1 >= arguments.size()) {
            *why = word + " needs a value";
            return false;
        }
        if (word == "--listen" || word == "--node") {
            // Both options set the node, so they share one flag: a repeat is refused, and so is
            // the pair in either order.
            if (haveNode) {
                *why = "give one of --listen and --node, once";
                return false;
            }
            haveNode = true;
            parsed.listen = word == "--listen";
            parsed.node = arguments[++i];
        } else if (word == "--to") {
            if (haveTo) {
                *why = "--to given twice";
                return false;
            }
            haveTo = true;
            parsed.partner = arguments[++i];
        } else if (word == "--packet") {
            // The length must exceed the header, which leaves room for at least one byte of
            // payload. The lower limit for compression is checked after the loop, because
            // --compress may still follow.
            if (!parseNumber(arguments[++i], tools::kMaxPacketLength, &packetLength) ||
                packetLength <= tools::kPacketHeaderLength) {
                *why = "--packet takes a number of bytes from 7 to 65535";
                return false;
            }
        } else if (word == "--wait") {
            unsigned long seconds = 0;
            // The maximum is 365 days, 31536000 seconds, which fits the unsigned field it is cast
            // to.
            if (!parseNumber(arguments[++i], 86400UL * 365, &seconds)) {
                *why = "--wait takes a number of seconds";
                return false;
            }
            parsed.waitSeconds = static_cast<unsigned>(seconds);
        } else if (word == "--progress") {
            parsed.progress = true;
        } else if (word == "--compress") {
            parsed.compress = true;
        } else if (word == "--compress-always") {
            // Sets compress too, so that the packet limit and the default length below apply to
            // both compression options.
            parsed.compress = true;
            parsed.compressAlways = true;
        } else if (word == "--verbose" || word == "-v") {
            parsed.verbose = true;
        } else if (word == "--help" || word == "-h") {
            // Returns before the checks that follow the loop, so --help needs no node. Words after
            // it are not looked at, but an error in a word before it has already been reported.
            parsed.help = true;
            *options = parsed;
            return true;
        } else {
            *why = "unknown argument \"" + tools::printable(word) + "\"";
            return false;
        }
    }
    if (!haveNode) {
        *why = "give --listen NODE or --node NODE --to PARTNER";
        return false;
    }
    // The two valid forms are --listen without --to and --node with it, where the flags differ.
    // Equal flags are the two mistakes: both true is --listen with --to, both false is --node
    // without it.
    if (parsed.listen == haveTo) {
        *why = parsed.listen ? "--to is for the calling side (--node), not --listen"
                             : "--node needs --to PARTNER";
        return false;
    }
    // An explicit "--wait 0" looks the same as no --wait, so it passes with --node.
    if (!parsed.listen && parsed.waitSeconds != 0) {
        *why = "--wait is for the answering side (--listen)";
        return false;
    }
    if (!tools::checkNodeName(parsed.node, why) ||
        (haveTo && !tools::checkNodeName(parsed.partner, why))) {
        return false;
    }
    const size_t limit =
        parsed.compress ? tools::kCompressiblePacketLimit : tools::kMaxPacketLength;
    // Without compression the limit is the maximum already enforced in the loop, so this can fail
    // only with a compression option, as the message says.
    if (packetLength > limit) {
        *why = "--packet with --compress is at most " + std::to_string(limit) +
               " bytes (the library compresses no larger packet)";
        return false;
    }
    // "--packet 4000" gives 4000 for both lengths, with or without compression. --compress alone
    // gives the compressed default here and the plain default below; --compress-always gives the
    // compressed default for both.
    parsed.packetLength = packetLength != 0 ? packetLength
                          : parsed.compress ? kDefaultCompressedPacketLength
                                            : kDefaultPacketLength;
    // Plain packets under --compress may be larger than marked ones, unless
    // --packet set one size for both.
    const bool largerPlain = parsed.compress && !parsed.compressAlways && packetLength == 0;
    parsed.plainPacketLength = largerPlain ? kDefaultPacketLength : parsed.packetLength;
    *options = parsed;
    return true;
}

}  // namespace zv::zvcat
