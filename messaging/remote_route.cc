#include "messaging/remote_route.h"

#include "messaging/counters.h"

namespace zv::messaging {

int32_t enqueueForOtherSystem(Node& /*sender*/, std::string_view /*system*/,
                              std::string_view /*node*/, uint8_t* /*buffer*/, size_t /*length*/) {
    count(Counter::kRefusedOtherSystem);
    return 0;
}

bool otherSystemNodeExists(std::string_view /*system*/, std::string_view /*node*/) {
    return false;
}

}  // namespace zv::messaging
