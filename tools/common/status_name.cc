/*
 * Maps a transport status to its symbolic name and to a sentence for the user. Both lookups scan
 * one table and differ for a value it lacks: the name falls back to the number, the meaning to an
 * empty string.
 */
#include "tools/common/status_name.h"

#include "kadzv32.h"

namespace zv::tools {
namespace {

struct StatusEntry {
    int32_t value;
    const char* name;
    const char* meaning;
};

// One row supplies both texts of a status. An empty meaning makes describeEnd() leave out the
// bracketed part.
constexpr StatusEntry kStatuses[] = {
    {TRANSP_OK, "TRANSP_OK", ""},
    {TRANSP_ERROR_BUFFER, "TRANSP_ERROR_BUFFER", "a packet was larger than the receive buffer"},
    {TRANSP_ERROR_ZORVIK, "TRANSP_ERROR_ZORVIK",
     "the messaging layer is not available, the node name is held by another process or "
     "user, or a compressed packet did not expand"},
    {TRANSP_ERROR_DELIVERY, "TRANSP_ERROR_DELIVERY",
     "the partner did not answer as expected: gone, not listening, out of reach, or its name "
     "held by another user's process or by one that does not answer"},
    {TRANSP_ERROR_CLOSED, "TRANSP_ERROR_CLOSED", "the connection is closed"},
    {TRANSP_ERROR_BUSY, "TRANSP_ERROR_BUSY", "the partner is serving another caller"},
    {TRANSP_ERROR_REFUSED, "TRANSP_ERROR_REFUSED",
     "the answering system's user refused the session"},
    {TRANSP_ERROR_NO_RESPONSE, "TRANSP_ERROR_NO_RESPONSE",
     "nobody answered the consent prompt on the answering system"},
};

}  // namespace

std::string transportStatusName(int32_t status) {
    for (const StatusEntry& entry : kStatuses) {
        if (entry.value == status) {
            return entry.name;
        }
    }
    return "TRANSP_STATUS(" + std::to_string(status) + ")";
}

const char* transportStatusMeaning(int32_t status) {
    for (const StatusEntry& entry : kStatuses) {
        if (entry.value == status) {
            return entry.meaning;
        }
    }
    // The result is never null and points to a string literal, here as in the table, so callers
    // may keep it and must not free it.
    return "";
}

}  // namespace zv::tools
