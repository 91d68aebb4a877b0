/*
 * Makes the carrier that the configuration selects, not yet started; the direct one gets no peer
 * table, since it works from the configured peers alone.
 */
#include "messaging/zvipcd/carrier.h"

#include "messaging/zvipcd/direct_carrier.h"
#include "messaging/zvipcd/nats_carrier.h"

namespace zv::zvipcd {

std::unique_ptr<Carrier> makeCarrier(const RouterConfig& config, PeerTable& peers,
                                     RouterCounters& counters, CarrierSink& sink) {
    if (config.carrier == CarrierKind::kNats) {
        return std::make_unique<NatsCarrier>(config, peers, counters, sink);
    }
    return std::make_unique<DirectCarrier>(config, counters, sink);
}

}  // namespace zv::zvipcd
