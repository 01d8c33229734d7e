// The helper's request loop: it answers only the program's own requests, and whatever way the program's
// side of the channel closes, it undoes what it did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "contract/helper_protocol.h"
#include "helper/host.h"
#include "helper/operations.h"
#include "helper/server.h"
#include "tests/helper/fake_host.h"

namespace {

namespace p = contract::protocol;
using ::testing::ElementsAre;

constexpr std::uint32_t ServiceAccess = contract::Delete | contract::ServiceStop | contract::ServiceStart;

// The program's end of a channel to a helper serving on a thread of this process.
class Channel {
  public:
    // madeBy: the user whose ids the kernel records for the pair, as the helper's asker; right: what the
    // helper was started for.
    explicit Channel(uid_t madeBy = 0, contract::HelperRight right = contract::HelperRight::Registers) {
        int ends[2];
        if (madeBy != 0) {
            EXPECT_EQ(::setegid(madeBy), 0);
            EXPECT_EQ(::seteuid(madeBy), 0);
        }
        // SOCK_SEQPACKET keeps message boundaries, so each send is exactly one request and each
        // recv exactly one reply.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        if (madeBy != 0) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
        // fd is the program's end, and the other end belongs to the serving thread. close()
        // depends on this split: closing fd ends the helper's side.
        fd = ends[0];
        server = std::thread([other = ends[1], right] {
            helper::serve(other, right);
            ::close(other);
        });
    }
    // A std::thread that is still joinable when destroyed calls std::terminate. Closing here also
    // joins, so a test that stops early still tears down cleanly.
    ~Channel() { close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Sends raw bytes and returns the helper's result.
    std::int32_t send(const void* bytes, std::size_t size) {
        // MSG_NOSIGNAL makes sending to a closed peer an error instead of a SIGPIPE that would
        // kill the test. A short or failed send answers -1, which no helper reply of 0 or 1 can be
        // mistaken for.
        if (::send(fd, bytes, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
            return -1;
        }
        p::Reply reply;
        // Only a reply received whole counts. A short or failed recv also reads as -1, never as
        // the helper's 0.
        return ::recv(fd, &reply, sizeof reply, 0) == sizeof reply ? reply.result : -1;
    }
    template <typename Request>
    std::int32_t send(const Request& request) {
        return send(&request, sizeof request);
    }
    // A bare operation is wrapped in p::Bare, so it goes out as that struct's bytes.
    std::int32_t send(p::Op op) { return send(p::Bare{op}); }
    // A counting-groups request: the result of its first reply, which must come whole; -1 when it did not.
    std::int32_t send(const p::OpenCountingGroups& request) {
        if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
            return -1;
        }
        p::CountingGroupsReply reply;
        // The room covers two descriptors for each group one reply can carry. alignas lets the
        // cmsghdr macros read the buffer in place.
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 2 * p::GroupsPerReply)];
        iovec data{&reply, sizeof reply};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CTRUNC would mean the kernel dropped descriptors that did not fit. Such a reply is
        // treated like a short one and answers -1.
        if (::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof reply) ||
            (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
            return -1;
        }
        // Every received descriptor is closed, so repeated sends do not leak them. The count per
        // header is its payload length over sizeof(int): a header of CMSG_LEN(16) yields 4.
        for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
            for (std::size_t i = 0; i < (h->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int received = -1;
                // memcpy because CMSG_DATA gives no guarantee of int alignment.
                std::memcpy(&received, CMSG_DATA(h) + i * sizeof(int), sizeof received);
                ::close(received);
            }
        }
        return reply.result;
    }

    // Closing fd first is what lets the helper see the channel end; only then is the thread
    // joined. A second call, such as from the destructor, finds fd at -1 and nothing joinable, and
    // does nothing.
    void close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (server.joinable()) {
            server.join();
        }
    }

    int fd = -1;
    std::thread server;
};

p::OpenManager openManager() {
    p::OpenManager request;
    request.desiredAccess = contract::ScManagerAllAccess;
    return request;
}

// Each text field gets at most its size minus one bytes, so the copy never touches the field's
// last byte. The tests that fill a whole field use memset instead.
p::CreateService createService(const std::string& name, const std::string& image) {
    p::CreateService request;
    request.desiredAccess = ServiceAccess;
    request.serviceType = contract::ServiceKernelDriver;
    std::strncpy(request.serviceName, name.c_str(), sizeof request.serviceName - 1);
    std::strncpy(request.displayName, "MSR Interface", sizeof request.displayName - 1);
    std::strncpy(request.binaryPathName, image.c_str(), sizeof request.binaryPathName - 1);
    return request;
}

p::OpenDevice openDevice() {
    p::OpenDevice request;
    request.desiredAccess = contract::GenericRead | contract::GenericWrite;
    request.creationDisposition = contract::OpenExisting;
    std::strcpy(request.fileName, "\\\\.\\msr");
    return request;
}

// The register index goes in the first word, then the 64-bit value split low word first. For
// example, 1ull << 32 | 0x43003C gives request[1] = 0x43003C and request[2] = 1.
p::ControlDevice write(std::uint32_t index, std::uint64_t value) {
    p::ControlDevice request;
    request.controlCode = 0x226004;
    request.request[0] = index;
    request.request[1] = static_cast<std::uint32_t>(value);
    request.request[2] = static_cast<std::uint32_t>(value >> 32);
    return request;
}

class HelperServer : public ::testing::Test {
  protected:
    // The helper's work needs root, so every test here is skipped otherwise. The fake host starts
    // with processors 0 and 1 and the rdpmc knob at "1", which nothingLeft later expects to find
    // again.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the helper is root's";
        }
        host.processors("0-1", {0, 1});
        host.rdpmc("1");
        support::writeFile(image, fake::moduleImage("msr"));
        ::chmod(image.c_str(), 0644);
    }
    std::string registry() const { return helper::host::paths().registry; }
    // std::filesystem::is_empty throws when the registry folder does not exist. So this check
    // suits only runs in which a manager created it.
    bool nothingLeft() const {
        return support::readFile(host.rdpmcKnob()) == "1" && std::filesystem::is_empty(registry());
    }

    fake::Host host;
    std::string image = host.dir / "msr.sys";
};

TEST_F(HelperServer, AnswersOnlyTheProgramsOwnRequests) {
    // Default arguments: made by root and started for the register path.
    Channel channel;
    // Nothing before the manager is open.
    EXPECT_EQ(channel.send(createService("MSR", image)), 0);
    EXPECT_EQ(channel.send(openDevice()), 0);
    EXPECT_EQ(channel.send(write(0x186, 0x43003C)), 0);
    EXPECT_EQ(channel.send(p::Op::StartService), 0);

    // Only now does opening succeed. A second open while one is held is refused.
    EXPECT_EQ(channel.send(openManager()), 1);
    EXPECT_EQ(channel.send(openManager()), 0);  // one at a time
    // Only the name MSR is accepted; OTHER is refused even with the manager open.
    EXPECT_EQ(channel.send(createService("OTHER", image)), 0);
    p::CreateService unterminated = createService("MSR", image);
    // Filling the whole field leaves no terminator, and the request is refused.
    std::memset(unterminated.binaryPathName, 'a', sizeof unterminated.binaryPathName);
    EXPECT_EQ(channel.send(unterminated), 0);
    // None of the refused creations registered anything.
    EXPECT_TRUE(std::filesystem::is_empty(registry()));

    struct Malformed {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    const p::OpenManager manager = openManager();
    const auto* managerBytes = reinterpret_cast<const unsigned char*>(&manager);
    const std::vector<Malformed> malformed = {
        {"shorter than an operation", {1, 0}},
        {"an unknown operation", {0x77, 0, 0, 0}},
        {"a request cut short", {managerBytes, managerBytes + sizeof manager - 1}},
        {"a bare request with more after it", {3, 0, 0, 0, 0}},
        {"longer than any request", std::vector<unsigned char>(p::MaxRequest + 1, 2)},
    };
    // Each malformed packet goes out as one message, and each is answered 0 rather than ending the
    // session. The proper sequence that follows still succeeding shows the channel stayed in step.
    for (const Malformed& m : malformed) {
        EXPECT_EQ(channel.send(m.bytes.data(), m.bytes.size()), 0) << m.what;
    }

    EXPECT_EQ(channel.send(createService("MSR", image)), 1);
    EXPECT_EQ(channel.send(p::Op::StartService), 1);
    EXPECT_EQ(channel.send(openDevice()), 1);
    EXPECT_EQ(channel.send(write(0x186, 0x43003C)), 1);
    // Only the four registers, and no reserved bit.
    for (const p::ControlDevice& refused :
         {write(0x10, 1), write(0x38F, 3), write(0x186, 1ull << 32 | 0x43003C), write(0xC1, 1ull << 48)}) {
        // write(0x186, 1ull << 32 | 0x43003C) differs from the accepted write only in request[2] =
        // 1, and that alone is refused.
        EXPECT_EQ(channel.send(refused), 0) << std::hex << refused.request[0];
    }
    p::ControlDevice otherCode = write(0x186, 0);
    // The same payload under another control code is refused.
    otherCode.controlCode = 0x226008;
    EXPECT_EQ(channel.send(otherCode), 0);
    // Only the one accepted start reached the fake's module load. The refused starts before the
    // manager opened did not.
    EXPECT_EQ(fake::modules().finitCalls, 1);
}

// Whatever the program asks for, in whatever order, nothing the helper did is left once the channel closes:
// every rdpmc setting back, every module it loaded unloaded (the fake kernel, like the real one, refuses
// while a device is open) and no registration.
TEST_F(HelperServer, UndoesEverythingWhenTheChannelClosesWhateverTheProgramAsked) {
    using Ask = std::function<std::int32_t(Channel&)>;
    const Ask manager = [](Channel& c) { return c.send(openManager()); };
    const Ask create = [this](Channel& c) { return c.send(createService("MSR", image)); };
    // Without ServiceStop in the access mask, the case that uses this expects its stop to be
    // answered 0.
    const Ask createWithoutStop = [this](Channel& c) {
        p::CreateService request = createService("MSR", image);
        request.desiredAccess = contract::ServiceStart | contract::Delete;
        return c.send(request);
    };
    const Ask start = [](Channel& c) { return c.send(p::Op::StartService); };
    const Ask stop = [](Channel& c) { return c.send(p::Op::StopService); };
    const Ask remove = [](Channel& c) { return c.send(p::Op::DeleteService); };
    const Ask closeService = [](Channel& c) { return c.send(p::Op::CloseService); };
    const Ask closeManager = [](Channel& c) { return c.send(p::Op::CloseManager); };
    const Ask device = [](Channel& c) { return c.send(openDevice()); };
    const Ask arm = [](Channel& c) { return c.send(write(0x186, 0x43003C)); };
    const Ask closeDevice = [](Channel& c) { return c.send(p::Op::CloseDevice); };
    struct Case {
        const char* what;
        std::vector<std::pair<Ask, std::int32_t>> steps;  // each request and its answer
    };
    // A 0 step is a refusal the helper must survive. For example, "stopped with its device open"
    // expects the stop refused and leaves the unload to the channel's close.
    const std::vector<Case> cases = {
        {"the program's own order",
         {{manager, 1},
          {create, 1},
          {start, 1},
          {device, 1},
          {arm, 1},
          {closeDevice, 1},
          {stop, 1},
          {remove, 1},
          {closeService, 1},
          {closeManager, 1}}},
        {"ended without a word, counting", {{manager, 1}, {create, 1}, {start, 1}, {device, 1}, {arm, 1}}},
        {"a service without the right to stop it",
         {{manager, 1}, {createWithoutStop, 1}, {start, 1}, {device, 1}, {stop, 0}}},
        {"deleted and closed while it runs",
         {{manager, 1},
          {create, 1},
          {start, 1},
          {device, 1},
          {remove, 1},
          {closeService, 1},
          {closeManager, 1}}},
        {"closed while it runs, never deleted", {{manager, 1}, {create, 1}, {start, 1}, {closeService, 1}}},
        {"deleted twice while it runs", {{manager, 1}, {create, 1}, {start, 1}, {remove, 1}, {remove, 0}}},
        {"started again after a stop", {{manager, 1}, {create, 1}, {start, 1}, {stop, 1}, {start, 1}}},
        {"stopped with its device open", {{manager, 1}, {create, 1}, {start, 1}, {device, 1}, {stop, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case resets the fake's counts and the knob, and gets a fresh helper thread, so no
        // case sees another's loads or deletions.
        fake::modules() = {};
        host.rdpmc("1");
        Channel channel;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(c.steps[i].first(channel), c.steps[i].second) << "request " << i;
        }
        // Closing the program's end is the only signal the helper gets; the undo checks below run
        // after the thread has joined.
        channel.close();
        EXPECT_GE(fake::modules().finitCalls, 1);
        // Every load must be matched by one unload. "started again after a stop" loads twice, so
        // it needs two deletions.
        EXPECT_EQ(fake::modules().deleted.size(), static_cast<std::size_t>(fake::modules().finitCalls));
        EXPECT_EQ(support::readFile(host.rdpmcKnob()), "1");
        EXPECT_TRUE(std::filesystem::is_empty(registry()));
    }
}

// Each change is recorded in the registration before it is made, so that the next start can undo what a
// helper killed at any point had done: the module is recorded when the kernel is asked to load it, and a
// setting that cannot be recorded is not changed.
TEST_F(HelperServer, RecordsEachChangeBeforeItMakesIt) {
    Channel channel;
    ASSERT_EQ(channel.send(openManager()), 1);
    ASSERT_EQ(channel.send(createService("MSR", image)), 1);
    const std::string folder = registry() + "/MSR";
    // The fake is told which record to look for when the kernel is asked to load.
    // watchedRecordSeen shows the record was already written by then.
    fake::modules().watchedRecord = folder + "/module";
    // A directory standing where the rdpmc record goes makes writing that record fail.
    std::filesystem::create_directory(folder + "/rdpmc");  // the setting's record cannot be written
    // The start still answers 1, but the knob stays at "1": the change that could not be recorded
    // was not made.
    ASSERT_EQ(channel.send(p::Op::StartService), 1);
    EXPECT_TRUE(fake::modules().watchedRecordSeen);
    EXPECT_EQ(support::readFile(folder + "/module"), "msr\n");
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "1");
    // The directory is removed so the end's clean-up can leave the registry empty for nothingLeft.
    std::filesystem::remove(folder + "/rdpmc");
    channel.close();
    EXPECT_THAT(fake::modules().deleted, ElementsAre("msr"));
    EXPECT_TRUE(nothingLeft());
}

TEST_F(HelperServer, ThatTheProgramTidiedUpItselfIsNotUndoneTwice) {
    Channel channel;
    ASSERT_EQ(channel.send(openManager()), 1);
    ASSERT_EQ(channel.send(createService("MSR", image)), 1);
    ASSERT_EQ(channel.send(p::Op::StartService), 1);
    ASSERT_EQ(channel.send(p::Op::StopService), 1);
    ASSERT_EQ(channel.send(p::Op::DeleteService), 1);
    // Someone else registers the name after the program deleted its service: that is not ours to remove.
    std::filesystem::create_directory(registry() + "/MSR");
    EXPECT_EQ(channel.send(p::Op::DeleteService), 0);
    channel.close();
    // Only the program's own stop unloaded msr. The close did not unload or delete again, and the
    // other folder stays.
    EXPECT_THAT(fake::modules().deleted, ElementsAre("msr"));
    EXPECT_TRUE(std::filesystem::exists(registry() + "/MSR"));
}

TEST_F(HelperServer, OutlivesSignalsToTheProcessGroupAndCleansUpWhenTheProgramIsKilled) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    // The helper runs in a separate process here, so signals can be sent to it and its exit status
    // read.
    const pid_t helperPid = ::fork();
    if (helperPid == 0) {
        ::close(ends[0]);
        helper::serve(ends[1], contract::HelperRight::Registers);
        ::_exit(0);
    }
    ::close(ends[1]);
    // The program: a child that sets everything up through the channel and then is killed.
    const pid_t program = ::fork();
    if (program == 0) {
        // call is true only when the whole request went out, the whole reply came back, and its
        // result is nonzero.
        const auto call = [&](const void* bytes, std::size_t size) {
            p::Reply reply;
            return ::send(ends[0], bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) &&
                   ::recv(ends[0], &reply, sizeof reply, 0) == sizeof reply && reply.result != 0;
        };
        const p::OpenManager manager = openManager();
        const p::CreateService service = createService("MSR", image);
        const p::Bare start{p::Op::StartService};
        const p::OpenDevice device = openDevice();
        // The && chain stops at the first refused step, and the child exits 1. Otherwise it waits
        // in pause until it is killed.
        const bool ready = call(&manager, sizeof manager) && call(&service, sizeof service) &&
                           call(&start, sizeof start) && call(&device, sizeof device);
        if (!ready) {
            ::_exit(1);
        }
        ::pause();
        ::_exit(0);
    }
    ::close(ends[0]);
    // Polls up to 500 times at 10 ms, about five seconds, for the knob to read "2", the sign that
    // the start went through.
    for (int i = 0; i < 500 && support::readFile(host.rdpmcKnob()) != "2"; ++i) {
        ::usleep(10000);
    }
    ASSERT_EQ(support::readFile(host.rdpmcKnob()), "2");
    ASSERT_TRUE(std::filesystem::exists(registry() + "/MSR/image"));

    // The helper must survive these signals. After 100 ms, WNOHANG returning 0 means it is still
    // running, and the knob still at "2" means nothing was undone.
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
        ::kill(helperPid, signal);
    }
    ::usleep(100000);
    EXPECT_EQ(::waitpid(helperPid, nullptr, WNOHANG), 0) << "the helper ended on a signal";
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "2");

    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    int status = 0;
    // The helper then ends by itself with status 0, and everything it did is undone.
    ASSERT_EQ(::waitpid(helperPid, &status, 0), helperPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(nothingLeft());
}

TEST_F(HelperServer, TestsTheDriverFileOnlyWithTheManagerOpen) {
    const auto fileTest = [](const std::string& path) {
        p::DriverFileExists request;
        std::strncpy(request.path, path.c_str(), sizeof request.path - 1);
        return request;
    };
    Channel channel;
    // Refused before the manager is open, even for a file that exists.
    EXPECT_EQ(channel.send(fileTest(image)), 0);
    ASSERT_EQ(channel.send(openManager()), 1);
    EXPECT_EQ(channel.send(fileTest(image)), 1);
    EXPECT_EQ(channel.send(fileTest(host.dir / "missing/msr.sys")), 0);
    p::DriverFileExists unterminated = fileTest(image);
    std::memset(unterminated.path, 'a', sizeof unterminated.path);
    EXPECT_EQ(channel.send(unterminated), 0);
    const p::DriverFileExists whole = fileTest(image);
    // One byte short of the request's size is refused as a cut-short request.
    EXPECT_EQ(channel.send(&whole, sizeof whole - 1), 0);
}

// The file test is made as whoever made the channel: root (sudo kvt) sees into a root-only folder, a user's
// window (pkexec) does not.
TEST_F(HelperServer, TestsTheDriverFileAsTheChannelsMaker) {
    const std::string closed = host.dir / "closed";
    std::filesystem::create_directories(closed);
    // Mode 0700 on a root-owned folder lets only root look inside, so the file is found only when
    // the test runs as the channel maker's user.
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    support::writeFile(closed + "/msr.sys", "x");
    p::DriverFileExists request;
    std::strncpy(request.path, (closed + "/msr.sys").c_str(), sizeof request.path - 1);
    // Made by root, the file is found (1); made by user id 65534, it is not (0).
    for (const auto& [madeBy, found] : {std::pair{0u, 1}, std::pair{65534u, 0}}) {
        Channel channel(madeBy);
        ASSERT_EQ(channel.send(openManager()), 1);
        EXPECT_EQ(channel.send(request), found) << "made by " << madeBy;
    }
}

// Each right its own helper. Started for perf, it refuses every request of the register path, here the
// program's whole driver sequence in the program's order, and changes nothing of it, yet still opens
// counting groups; started for the register path, it refuses counting groups (in their reply's shape, so
// the channel stays in step) and still serves the driver.
TEST_F(HelperServer, ServesOnlyTheRightItWasStartedFor) {
    support::writeFile(host.dir / "sys/devices/system/cpu/possible", "0-1\n");
    // perfOpen is swapped for an eventfd maker, so counting groups receives real descriptors
    // without a real perf event.
    helper::host::perfOpen() = [](const perf_event_attr&, int, int) { return ::eventfd(0, EFD_CLOEXEC); };
    p::OpenCountingGroups groups;
    groups.leaderSelect = 0x0043003C;
    groups.memberSelect = 0x004300C0;
    // Two processors, 0 and 1, matching the possible file written above.
    groups.count = 2;
    groups.processors[0] = 0;
    groups.processors[1] = 1;
    p::DriverFileExists fileTest;
    std::strncpy(fileTest.path, image.c_str(), sizeof fileTest.path - 1);
    struct Request {
        const char* what;
        std::function<std::int32_t(Channel&)> send;
    };
    const std::vector<Request> registerPath = {
        {"open the manager", [](Channel& c) { return c.send(openManager()); }},
        {"test the driver file", [&](Channel& c) { return c.send(fileTest); }},
        {"create the service", [this](Channel& c) { return c.send(createService("MSR", image)); }},
        {"start it", [](Channel& c) { return c.send(p::Op::StartService); }},
        {"open the device", [](Channel& c) { return c.send(openDevice()); }},
        {"arm a counter", [](Channel& c) { return c.send(write(0x186, 0x43003C)); }},
        {"close the device", [](Channel& c) { return c.send(p::Op::CloseDevice); }},
        {"stop the service", [](Channel& c) { return c.send(p::Op::StopService); }},
        {"delete it", [](Channel& c) { return c.send(p::Op::DeleteService); }},
        {"close it", [](Channel& c) { return c.send(p::Op::CloseService); }},
        {"close the manager", [](Channel& c) { return c.send(p::Op::CloseManager); }},
    };
    {
        // Started for perf, the helper answers every step of the register path with 0, close steps
        // included, yet opens the counting groups.
        Channel perf(0, contract::HelperRight::Perf);
        for (const Request& r : registerPath) {
            EXPECT_EQ(r.send(perf), 0) << r.what;
        }
        EXPECT_EQ(perf.send(groups), 1);
        perf.close();
        // The fake saw no module load or unload, and nothing was written to the msr device file.
        EXPECT_EQ(fake::modules().finitCalls + fake::modules().initCalls, 0);
        EXPECT_EQ(support::readFile(host.dir / "dev/cpu/0/msr"), "");
        // The perf helper may not create the registry folder at all, so its absence also passes.
        EXPECT_TRUE(!std::filesystem::exists(registry()) || std::filesystem::is_empty(registry()));
        EXPECT_EQ(support::readFile(host.rdpmcKnob()), "1");
    }
    {
        Channel registers(0, contract::HelperRight::Registers);
        // Refused before and after the driver sequence. The driver steps in between still succeed,
        // so the refusals left the channel in step.
        EXPECT_EQ(registers.send(groups), 0);
        for (const Request& r : registerPath) {
            EXPECT_EQ(r.send(registers), 1) << r.what;
        }
        EXPECT_EQ(registers.send(groups), 0);
        registers.close();
        EXPECT_EQ(fake::modules().finitCalls, 1);
        EXPECT_TRUE(nothingLeft());
    }
    helper::host::perfOpen() = helper::host::kernelPerfOpen;
}

TEST(HelperChannel, IsOnlyAConnectedSeqpacketUnixSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // Only the connected SOCK_SEQPACKET pair passes. A stream pair, a pipe and an unconnected
    // SOCK_SEQPACKET socket all fail.
    EXPECT_TRUE(helper::isPrivateChannel(pair[0], std::nullopt));
    int stream[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);
    EXPECT_FALSE(helper::isPrivateChannel(stream[0], std::nullopt));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(helper::isPrivateChannel(pipeEnds[0], std::nullopt));
    const int unconnected = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    EXPECT_FALSE(helper::isPrivateChannel(unconnected, std::nullopt));
    for (int fd : {pair[0], pair[1], stream[0], stream[1], pipeEnds[0], pipeEnds[1], unconnected}) {
        ::close(fd);
    }
}

}  // namespace
