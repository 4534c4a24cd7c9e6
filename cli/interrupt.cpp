#include "interrupt.h"

#include <pthread.h>

#include <atomic>
#include <csignal>

namespace dvstill {

namespace {

std::atomic<int> stopSignal{0};  // lock-free, so the handler may set it
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onInterrupt(int signal) {
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
}

}  // namespace

void installInterruptHandler() {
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
