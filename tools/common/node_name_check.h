// Node names given to a tool, checked before they reach ZVOpen.
//
// The library reads the host's whole command line for options of its own.
// An argument that begins with '-' or '/' is read as its switches ("/N:desk"
// names a partner, "-L:me" the local node) and one that begins with '@' as a
// response file to read. A node name given on our command line is one of
// those arguments, so a name such as "/N:other" would redirect the
// connection and "@x" would make the library read the file x. Any other
// argument is a plain word to the library and changes nothing.
#pragma once

#include <string>

namespace zv::tools {

// True when name can be used as a node name on this tool's command line;
// otherwise false with *why set. A name has 1 to 255 bytes (the library's
// limit for the names ZVOpen takes), holds no control character, format
// character or line break (no character that text/shown_text.h shows as
// "?"; bytes that are not UTF-8 are allowed), and does not begin with '-',
// '/' or '@'. "HOST::NODE" and "node-1" are allowed.
bool checkNodeName(const std::string& name, std::string* why);

}  // namespace zv::tools
