/*
 * Turns a router's status text into the list of systems a page can offer, and writes that list as
 * a JSON object. The text is filtered line by line into names, and the object is built from those
 * names, each quoted and escaped on the way. Nothing is shared between calls.
 */
#include "tools/zvweb/reachable_systems.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/common/node_name_check.h"

namespace zv::zvweb {

std::vector<std::string> reachableSystems(const std::string& statusText) {
    std::vector<std::string> systems;
    std::istringstream lines(statusText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        std::string name;
        std::string state;
        // A line of fewer than three words fails the extraction and is skipped. Words after the
        // third are not looked at, so "peer BETA state=up x" still counts.
        if (!(words >> kind >> name >> state) || kind != "peer" || state != "state=up") {
            continue;
        }
        std::string why;
        if (name.find(':') != std::string::npos || !tools::checkNodeName(name, &why)) {
            continue;
        }
        if (std::find(systems.begin(), systems.end(), name) == systems.end()) {
            systems.push_back(name);
        }
    }
    return systems;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string systemsJson(bool routerAnswered, const std::vector<std::string>& systems) {
    std::string out =
        std::string("{\"router\":") + (routerAnswered ? "true" : "false") + ",\"systems\":[";
    for (size_t i = 0; i < systems.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += jsonString(systems[i]);
    }
    out += "]}";
    return out;
}

}  // namespace zv::zvweb
