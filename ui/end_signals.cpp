#include "ui/end_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace ui {
namespace {

constexpr int Ending[] = {SIGTERM, SIGHUP, SIGINT};
int pipeEnds[2] = {-1, -1};
bool watched = false;

// Only async-signal-safe calls here: one write of one byte; a full pipe already holds a pending end.
extern "C" void onEndSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void catchEndSignals() {
    if (pipeEnds[0] >= 0) {
        return;
    }
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;  // EndSignals says so
    }
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    // While one end signal is handled the others wait; the handler stays (no SA_RESETHAND).
    sigemptyset(&action.sa_mask);
    for (int signalNumber : Ending) {
        sigaddset(&action.sa_mask, signalNumber);
    }
    action.sa_flags = SA_RESTART;  // system calls that a signal interrupts go on as if nothing happened
    sigset_t ending;
    sigemptyset(&ending);
    for (int signalNumber : Ending) {
        ::sigaction(signalNumber, &action, nullptr);
        sigaddset(&ending, signalNumber);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

void holdEndSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signalNumber : Ending) {
        sigaddset(&ending, signalNumber);
    }
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    if (pipeEnds[0] < 0) {
        return;
    }
    unsigned char bytes[64];
    ssize_t got = 0;
    while ((got = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            ::raise(bytes[i]);  // blocked: it waits, pending, for the program that comes next
        }
    }
}

EndSignals::EndSignals(QObject* parent) : QObject(parent) {
    if (watched) {
        throw std::logic_error("the end signals are watched already");
    }
    catchEndSignals();
    if (pipeEnds[0] < 0) {
        throw std::runtime_error("Can't create the signal pipe");
    }
    watched = true;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndSignals::deliverPending);
}

EndSignals::~EndSignals() {
    // Never the default action while the process is still ending: it would cut the teardown short.
    for (int signalNumber : Ending) {
        std::signal(signalNumber, SIG_IGN);
    }
    delete notifier_;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
    watched = false;
}

void EndSignals::deliverPending() {
    unsigned char bytes[64];
    ssize_t got = 0;
    while ((got = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            emit received(bytes[i]);
        }
    }
}

}  // namespace ui
