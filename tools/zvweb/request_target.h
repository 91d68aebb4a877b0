// The path and query parameters of an HTTP request target ("/console?node=
// DESK42&token=..."), percent-decoded.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zv::zvweb {

struct RequestTarget {
    std::string path;                          // decoded, starts with '/'
    std::map<std::string, std::string> query;  // decoded names and values
};

inline constexpr size_t kMaxQueryParameters = 16;

// Reads an origin-form target. "%XX" is decoded in the path and the query,
// and '+' stands for a space in the query. A value may hold any byte once
// decoded (callers check what they take). False with *why when the target
// does not begin with '/', holds a '%' that is not followed by two hex
// digits, a NUL byte once decoded, a name given twice, or more than
// kMaxQueryParameters parameters.
bool parseRequestTarget(std::string_view target, RequestTarget* out, std::string* why);

// The target with every "token" parameter (its name read as
// parseRequestTarget reads it) written "token=...", for the log.
std::string targetForLog(std::string_view target);

}  // namespace zv::zvweb
