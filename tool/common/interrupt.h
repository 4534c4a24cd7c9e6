// Stopping dvstill with SIGINT or SIGTERM: the handler only records the
// signal; the reading and conversion loops look at it between frames (a
// read that waits on a pipe returns early), finish or drop the picture in
// hand and end with status 128 + the signal's number.
#pragma once

#include <string>

#include "common/common.h"

namespace dvstill {

// Installs the handler for SIGINT and SIGTERM, without restarting the
// system calls they interrupt.
void installInterruptHandler();

// The signal that asked the tool to stop, 0 while none has.
int interruptSignal();

inline bool interrupted() {
    return interruptSignal() != 0;
}

// 130 for SIGINT, 143 for SIGTERM.
int interruptExitStatus();

// A descriptor that becomes readable once a signal asked the tool to stop
// (the handler writes to a pipe), so that a read can wait on it beside its
// input and no signal slips in between a look at the flag and the wait; -1
// before installInterruptHandler.
int interruptDescriptor();

// Blocks both signals in the calling thread, so that they reach the thread
// that reads (whose waiting read they cut short). For worker threads.
void blockInterruptSignals();

// Thrown by the loops when they find the tool interrupted.
class Interrupted : public Failure {
  public:
    Interrupted() : Failure("interrupted", interruptExitStatus()) {}
};

// Throws Interrupted when a signal asked the tool to stop.
inline void stopWhenInterrupted() {
    if (interrupted()) {
        throw Interrupted();
    }
}

}  // namespace dvstill
