// zvcat's command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zv::zvcat {

struct Options {
    bool listen = false;          // --listen NODE: the answering side
    std::string node;             // this side's node name
    std::string partner;          // --to PARTNER (calling side only)
    bool progress = false;        // --progress: bytes and rate on standard error
    bool compress = false;        // --compress: data packets marked when compression pays
    bool compressAlways = false;  // --compress-always: every data packet marked
    bool verbose = false;         // --verbose: say how the connection ended also when it went well
    size_t packetLength = 0;      // --packet BYTES: largest packet sent, header included
    // Largest plain data packet under --compress: packetLength when --packet
    // was given, else kDefaultPacketLength (marked ones are limited by the
    // library's compression, plain ones are not). Otherwise packetLength.
    size_t plainPacketLength = 0;
    unsigned waitSeconds = 0;  // --wait SECONDS: answering side's wait for a caller; 0 for ever
    bool help = false;
};

inline constexpr size_t kDefaultPacketLength = 65535;
inline constexpr size_t kDefaultCompressedPacketLength = 6144;

// Parses the arguments after the program name. False with *why set when
// they are not understood. The default packet length is filled in.
bool parseOptions(const std::vector<std::string>& arguments, Options* options, std::string* why);

const char* usageText();

}  // namespace zv::zvcat
