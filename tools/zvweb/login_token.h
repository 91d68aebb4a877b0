// The login token of a zvweb: made at start, or read from a file.
#pragma once

#include <string>

namespace zv::zvweb {

// A fresh token: 32 random bytes (getrandom) as 64 hex digits. False with
// *why when the system has no randomness to give.
bool makeToken(std::string* token, std::string* why);

// Reads the token from path: the file's first line, without its line end.
// The file must be a regular file (a symlink is not followed) that only its
// owner can read and write (mode 0600 or stricter), and the token 16 to 1024
// bytes of printable ASCII without spaces. False with *why otherwise.
bool readTokenFile(const std::string& path, std::string* token, std::string* why);

// Whether given is the token. The time taken does not depend on where the
// two differ, nor on given's length beyond hashing it.
bool tokenMatches(const std::string& given, const std::string& token);

}  // namespace zv::zvweb
