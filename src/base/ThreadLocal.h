#pragma once
// Storage for the system's thread-local variables. The plug-in is a library
// the host opens at run time, and glibc gives such a library's thread-locals
// to each thread only at its first touch, with malloc: on the host's audio
// thread that is its first block, which then waited for the host's other
// threads' memory calls (first blocks of 14 to 45 ms in MusE). In the
// static block, set up when the library is opened, a first touch costs what
// any other does. That block keeps only a few hundred bytes for libraries
// opened late, shared with every other one the host opens: keep
// thread-locals few and small. Put it among the declaration's specifiers:
// `static MODLET_THREAD_LOCAL int depth;`.
#define MODLET_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
