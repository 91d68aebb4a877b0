/*
 * Builds and parses subjects around one shared prefix and separator; the builders fold names to
 * lower case, whereas the parser rejects upper case, so a subject is accepted in one spelling
 * only.
 */
#include "messaging/zvipcd/nats_subject.h"

#include "messaging/zvipcd/config.h"
#include "messaging/zvipcd/peer_table.h"

namespace zv::zvipcd {
namespace {

constexpr std::string_view kFrom = ".from.";

bool isLowerToken(std::string_view name) {
    return isSubjectToken(name) && lowerCase(name) == name;
}

}  // namespace

std::string subjectFor(std::string_view to, std::string_view from) {
    return std::string(kSubjectPrefix) + lowerCase(to) + std::string(kFrom) + lowerCase(from);
}

std::string inboxSubject(std::string_view system) {
    return std::string(kSubjectPrefix) + lowerCase(system) + std::string(kFrom) + "*";
}

bool parseSubject(std::string_view subject, std::string_view* to, std::string_view* from) {
    if (subject.substr(0, kSubjectPrefix.size()) != kSubjectPrefix) {
        return false;
    }
    subject.remove_prefix(kSubjectPrefix.size());
    const size_t split = subject.find(kFrom);
    if (split == std::string_view::npos) {
        return false;
    }
    // With "kadzv32.to.prod.from.test" the prefix is gone by now, first is "prod" and second is
    // "test"; the outputs are set only after both pass, so a false return leaves them untouched.
    const std::string_view first = subject.substr(0, split);
    const std::string_view second = subject.substr(split + kFrom.size());
    if (!isLowerToken(first) || !isLowerToken(second)) {
        return false;
    }
    *to = first;
    *from = second;
    return true;
}

}  // namespace zv::zvipcd
