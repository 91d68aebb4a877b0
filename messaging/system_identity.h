// Facts about this system for the informational entry points.
#pragma once

#include <cstdint>
#include <string>

namespace zv::messaging {

// The host name (uname's node name); "localhost" when it cannot be had.
std::string hostSystemName();

// The first line of /etc/machine-id; false when it cannot be read.
bool readMachineId(std::string* id);

// The hardware address of the first interface, in the system's order, that is
// not a loopback interface and has a non-zero six-byte address. False when
// there is none.
bool firstHardwareAddress(uint8_t address[6]);

}  // namespace zv::messaging
