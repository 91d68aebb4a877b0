// The far end of the benchmarks: a second process (this program started again
// with the word "child") that takes one command per line on standard input
// and answers "ok ..." or "error ..." on standard output:
//   open NAME        ZVOpen(NAME, "", 0): the answering side
//   echo N           receive N packets, sending each back
//   sink N           receive N packets, then send one 8-byte packet
//   idle MS          the CPU time this process used while it waited MS ms
//   close            ZVClose
//   becho N / bsink N  the same as echo / sink on the bare stream socket
//                    whose descriptor the child got as "sock=FD"
#pragma once

namespace zv::bench {

int runChild(int argc, char** argv);

}  // namespace zv::bench
