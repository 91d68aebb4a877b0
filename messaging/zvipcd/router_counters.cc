/*
 * Writes the counters as name=value pairs through one helper, in two groups: droppedText() covers
 * the counts that droppedTotal() adds up, carriedText() the traffic and the refusals, which are
 * not part of that total.
 */
#include "messaging/zvipcd/router_counters.h"

namespace zv::zvipcd {
namespace {

void add(std::string* text, const char* name, uint64_t value) {
    // The space goes before each pair but the first, so none stands at either end: "malformed=0
    // oversized=2".
    if (!text->empty()) {
        text->push_back(' ');
    }
    text->append(name).append("=").append(std::to_string(value));
}

}  // namespace

std::string droppedText(const RouterCounters& c) {
    std::string text;
    add(&text, "malformed", c.malformed);
    add(&text, "oversized", c.oversized);
    add(&text, "forged", c.forged);
    add(&text, "foreign_user", c.foreignUser);
    add(&text, "unknown_system", c.unknownSystem);
    add(&text, "misrouted", c.misrouted);
    add(&text, "no_link", c.noLink);
    add(&text, "queue_full", c.queueFull);
    add(&text, "undeliverable", c.undeliverable);
    return text;
}

std::string carriedText(const RouterCounters& c) {
    std::string text;
    add(&text, "local_in", c.localIn);
    add(&text, "local_out", c.localOut);
    add(&text, "net_in", c.netIn);
    add(&text, "net_out", c.netOut);
    add(&text, "refused", c.refused);
    return text;
}

}  // namespace zv::zvipcd
