/*
 * Three independent lookups that ask the system afresh on each call and keep no state. Only the
 * host name has a substitute; the other two report failure and leave the output untouched.
 */
#include "messaging/system_identity.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>

namespace zv::messaging {

std::string hostSystemName() {
    utsname names{};
    if (::uname(&names) == 0 && names.nodename[0] != '\0') {
        return names.nodename;
    }
    return "localhost";
}

bool readMachineId(std::string* id) {
    std::ifstream file("/etc/machine-id");
    std::string line;
    // An empty first line counts as no id.
    if (!file || !std::getline(file, line) || line.empty()) {
        return false;
    }
    *id = line;
    return true;
}

bool firstHardwareAddress(uint8_t address[6]) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    // The loop ends through found rather than a return, so that the list is freed on both
    // outcomes.
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        sockaddr_ll link{};
        // Copied out because ifa_addr is typed as a generic sockaddr, not as the link-layer form.
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        static const uint8_t kZero[6] = {};
        if (link.sll_halen == 6 && std::memcmp(link.sll_addr, kZero, 6) != 0) {
            std::memcpy(address, link.sll_addr, 6);
            found = true;
        }
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace zv::messaging
