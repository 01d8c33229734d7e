// kvt's pinning on this machine's real scheduler, on a thread of its own so the test runner's thread keeps
// its affinity whatever happens.
#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <thread>

#include "platform/affinity.h"

namespace {

template <class Body>
void onOwnThread(Body body) {
    std::thread thread(body);
    thread.join();
}

// The body runs on its own thread, so the pin and restore below change only that thread's mask. An
// ASSERT that fails inside the lambda leaves only the lambda, and the thread is still joined.
TEST(LinuxAffinity, APinKeepsTheThreadOnItsProcessorAndGivesTheMaskBack) {
    onOwnThread([] {
        platform::ThreadPlacement& host = platform::threadPlacement();
        ASSERT_EQ(&host, &platform::hostPlacement());
        platform::ProcessorSet before;
        ASSERT_EQ(host.affinity(before), 0);
        ASSERT_FALSE(before.empty());
        {
            // The pin narrows the mask to a single processor and keeps the mask it replaced, which
            // must equal the one read just before.
            platform::PinnedThread pin(host);
            EXPECT_EQ(pin.previousAffinity(), before);
            platform::ProcessorSet during;
            ASSERT_EQ(host.affinity(during), 0);
            EXPECT_EQ(during, (platform::ProcessorSet{pin.processor()}));
            // Each yield gives the scheduler a chance to move the thread. With a one-processor
            // mask, every one of the 100 readings must still name that processor.
            for (int i = 0; i < 100; ++i) {
                std::this_thread::yield();
                EXPECT_EQ(::sched_getcpu(), pin.processor());
            }
            pin.release();
        }
        // After release and the end of the scope, the thread's mask must be the one it had before
        // the pin, not the single processor.
        platform::ProcessorSet after;
        ASSERT_EQ(host.affinity(after), 0);
        EXPECT_EQ(after, before);
    });
}

TEST(LinuxAffinity, AThreadAllowedOnOneProcessorMeasuresThatOne) {
    onOwnThread([] {
        platform::ThreadPlacement& host = platform::hostPlacement();
        platform::ProcessorSet all;
        ASSERT_EQ(host.affinity(all), 0);
        const int last = all.back();  // as `taskset -c <last>` would start the program
        // Narrowing the mask first leaves the pin only one processor to choose, and it must take
        // that one.
        ASSERT_EQ(host.setAffinity({last}), 0);
        {
            platform::PinnedThread pin(host);
            EXPECT_EQ(pin.processor(), last);
            EXPECT_EQ(::sched_getcpu(), last);
        }
        platform::ProcessorSet after;
        ASSERT_EQ(host.affinity(after), 0);
        // Ending the pin gives back the one-processor mask it found, not the full set read at the
        // start.
        EXPECT_EQ(after, (platform::ProcessorSet{last}));
    });
}

TEST(LinuxAffinity, TheKernelsRefusalComesBackAsAnError) {
    onOwnThread([] {
        platform::ThreadPlacement& host = platform::hostPlacement();
        errno = 0;
        // Processor number 1048575 is past any online processor, so the kernel's EINVAL comes back
        // as -1 with errno left set.
        EXPECT_EQ(host.setAffinity({(1 << 20) - 1}), -1);  // no machine has this processor online
        EXPECT_EQ(errno, EINVAL);
        // An empty set is refused the same way, so errno is checked again after this second call.
        EXPECT_EQ(host.setAffinity({}), -1);
        EXPECT_EQ(errno, EINVAL);
    });
}

}  // namespace
