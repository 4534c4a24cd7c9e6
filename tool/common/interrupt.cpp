#include "common/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace dvstill {

namespace {

std::atomic<int> stopSignal{0};  // lock-free, so the handler may set it
static_assert(std::atomic<int>::is_always_lock_free);
int wakePipe[2] = {-1, -1};  // the handler writes one byte to [1]; readers poll [0]

extern "C" void onInterrupt(int signal) {
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
    if (wakePipe[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        (void)!::write(wakePipe[1], &byte, 1);  // async-signal-safe; a full pipe is awake anyway
        errno = saved;
    }
}

}  // namespace

void installInterruptHandler() {
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;  // the flag alone, then
    }
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read waiting on a pipe returns EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() {
    return stopSignal.load();
}

int interruptDescriptor() {
    return wakePipe[0];
}

int interruptExitStatus() {
    const int signal = interruptSignal();
    return 128 + (signal != 0 ? signal : SIGINT);
}

void blockInterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace dvstill
