// Names of the transport's statuses, as the library's header spells them.
#pragma once

#include <cstdint>
#include <string>

namespace zv::tools {

// "TRANSP_OK", "TRANSP_ERROR_REFUSED", ...; another value gives
// "TRANSP_STATUS(<value>)".
std::string transportStatusName(int32_t status);

// One sentence on what a failure status means for the user of a host, or
// empty for TRANSP_OK and unknown values.
const char* transportStatusMeaning(int32_t status);

}  // namespace zv::tools
