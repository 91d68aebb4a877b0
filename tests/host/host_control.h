// The host's standard input, read by a thread of its own so that a test can
// steer the host also while its main thread is blocked inside the transport.
// Lines:
//   go           releases the next (or the current) wait step
//   advance MS   advances the host clock by MS milliseconds at once, and
//                answers "advanced ms=MS" on standard output
//   arrived W    recorder: waits as the step arrived=W does (bound 60000 ms),
//                and answers "arrived W result=ok" (or result=timeout, or
//                result=error WHY); for counts a test learns only once the
//                host is already in a wait step
// Other lines are answered "control error ..." and otherwise ignored. End of
// input makes every later wait fail, so a host whose test has gone away ends
// instead of waiting for ever.
#pragma once

namespace zv::testhost {

// Starts the reader thread (once). It is detached and lives until exit.
void startControlReader();

// Blocks until a "go" line has been read (each line releases one wait).
// False when standard input ended first.
bool waitForGo();

}  // namespace zv::testhost
