// The NATS subjects buffers travel on: a buffer from system S to system D
// goes on "kadzv32.to.D.from.S", both names in lower case, and each router
// subscribes to "kadzv32.to.S.from.*" for its own S only. The NATS server's
// permissions let system S publish on "kadzv32.to.*.from.S" only, so the
// receiving router takes the sending system from the subject and from
// nothing the sender wrote into the buffer.
#pragma once

#include <string>
#include <string_view>

namespace zv::zvipcd {

inline constexpr std::string_view kSubjectPrefix = "kadzv32.to.";

// Both names must be subject tokens (config.h isSubjectToken).
std::string subjectFor(std::string_view to, std::string_view from);
std::string inboxSubject(std::string_view system);

// Splits a subject of that form; false for anything else (other tokens, a
// name that is no subject token, or in upper case). *to and *from point
// into subject.
bool parseSubject(std::string_view subject, std::string_view* to, std::string_view* from);

}  // namespace zv::zvipcd
