// The Linux service registry under /run, the right to use it, and what a running service changes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "helper/host.h"
#include "helper/operations.h"
#include "helper/undo.h"
#include "tests/helper/fake_host.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t ServiceAccess = helper::Delete | helper::ServiceStop | helper::ServiceStart;

// Runs body in a child process and returns its exit code.
int inChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended normally gives its exit code, and one ended by a signal gives 128 plus
    // the signal number. A child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ServiceRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the registry is root's";
        }
        support::writeFile(image, fake::moduleImage("msr"));
        ::chmod(image.c_str(), 0644);
    }
    // finishServices runs after each test, so anything a test left running or registered is ended
    // before the next one.
    void TearDown() override { helper::finishServices(); }

    helper::ServiceHandle open() {
        return helper::openServiceManager(nullptr, nullptr, helper::ScManagerAllAccess);
    }
    // Registers a demand-start kernel driver under name, with the display name and path given. The
    // remaining pointer arguments are passed as null.
    helper::ServiceHandle create(helper::ServiceHandle manager, const char* name, const char* path) {
        return helper::createService(manager, name, "MSR Interface", ServiceAccess,
                                     helper::ServiceKernelDriver, helper::ServiceDemandStart,
                                     helper::ServiceErrorIgnore, path, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
    }
    std::string registry() const { return helper::host::paths().registry; }

    fake::Host host;
    std::string image = host.dir / "msr.sys";
};

TEST_F(ServiceRegistry, ANameTakenByOneProcessCannotBeTakenByAnotherUntilDeleted) {
    helper::ServiceHandle manager = open();
    ASSERT_NE(manager, nullptr);
    struct stat status {};
    ASSERT_EQ(::stat(registry().c_str(), &status), 0);
    // The registry folder is created with mode 0700.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    helper::ServiceHandle service = create(manager, "MSR", image.c_str());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(support::readFile(registry() + "/MSR/image"), image);
    // A new manager in another process cannot take the name while this one holds it. The child
    // exits 0 exactly when creation fails.
    EXPECT_EQ(inChild([&] { return create(open(), "MSR", image.c_str()) == nullptr ? 0 : 1; }), 0);

    EXPECT_TRUE(helper::deleteService(service));
    EXPECT_FALSE(std::filesystem::exists(registry() + "/MSR"));
    // Once deleted, the name is free: another process can create it and delete it again.
    EXPECT_EQ(inChild([&] {
                  helper::ServiceHandle other = create(open(), "MSR", image.c_str());
                  return other != nullptr && helper::deleteService(other) ? 0 : 1;
              }),
              0);
    helper::closeServiceHandle(service);
    helper::closeServiceHandle(manager);
}

TEST_F(ServiceRegistry, RefusesNamesAndPathsThatDoNotNameOneServiceAndOneFile) {
    helper::ServiceHandle manager = open();
    ASSERT_NE(manager, nullptr);
    // Each name is refused when it is empty, is "." or "..", or contains a slash.
    for (const char* name : {"", ".", "..", "a/b", "../MSR"}) {
        EXPECT_EQ(create(manager, name, image.c_str()), nullptr) << name;
    }
    EXPECT_EQ(create(manager, "MSR", "msr.sys"), nullptr);  // not a full path
    EXPECT_EQ(create(manager, "MSR", nullptr), nullptr);
    EXPECT_EQ(create(nullptr, "MSR", image.c_str()), nullptr);
    // None of the refused calls left a registration behind.
    EXPECT_TRUE(std::filesystem::is_empty(registry()));
    helper::closeServiceHandle(manager);
}

TEST_F(ServiceRegistry, FullAccessNeedsTheRightToLoadModules) {
    const int code = inChild([] {
        // Capability version 3 splits the sets into two 32-bit words, so data has two entries and
        // CAP_TO_INDEX picks the one for CAP_SYS_MODULE.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0) {
            return 2;
        }
        // Only the effective bit is cleared, and only in the child, so the test process keeps its
        // own capabilities.
        data[CAP_TO_INDEX(CAP_SYS_MODULE)].effective &= ~CAP_TO_MASK(CAP_SYS_MODULE);
        if (::syscall(SYS_capset, &header, data) != 0) {
            return 3;
        }
        // Exit codes 2 to 5 name the step that went wrong. With CAP_SYS_MODULE gone, full access
        // is refused while connect access is still granted.
        if (helper::openServiceManager(nullptr, nullptr, helper::ScManagerAllAccess) != nullptr) {
            return 4;
        }
        return helper::openServiceManager(nullptr, nullptr, helper::ScManagerConnect) != nullptr ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ServiceRegistry, ARunningServicePermitsRdpmcAndUnloadsOnlyAModuleItLoaded) {
    struct Case {
        int loadAnswer;
        bool started;
        std::vector<std::string> unloaded;
    };
    // EEXIST starts the service but leaves msr loaded at stop, because this service did not load
    // it. ENOSYS makes startService return false, yet the knob is still raised to "2" and the stop
    // still restores it.
    const std::vector<Case> cases = {
        {0, true, {"msr"}},
        {EEXIST, true, {}},
        {ENOSYS, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loadAnswer);
        fake::modules() = {};
        fake::modules().answer = c.loadAnswer;
        host.rdpmc("1\n");
        helper::ServiceHandle manager = open();
        helper::ServiceHandle service = create(manager, "MSR", image.c_str());
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(helper::startService(service, 0, nullptr), c.started);
        EXPECT_EQ(support::readFile(host.rdpmcKnob()), "2");
        EXPECT_THAT(fake::modules().deleted, IsEmpty());

        helper::ServiceStatus status;
        EXPECT_TRUE(helper::controlService(service, helper::ServiceControlStop, &status));
        EXPECT_EQ(support::readFile(host.rdpmcKnob()), "1");
        EXPECT_EQ(fake::modules().deleted, c.unloaded);
        // A second stop is refused and unloads nothing more.
        EXPECT_FALSE(helper::controlService(service, helper::ServiceControlStop, &status));
        EXPECT_EQ(fake::modules().deleted, c.unloaded);

        EXPECT_TRUE(helper::deleteService(service));
        helper::closeServiceHandle(service);
        helper::closeServiceHandle(manager);
        EXPECT_TRUE(std::filesystem::is_empty(registry()));
    }
}

TEST_F(ServiceRegistry, AStartThatIsRefusedChangesNothing) {
    fake::modules().answer = EPERM;  // e.g. a kernel locked down by Secure Boot
    host.rdpmc("1");
    helper::ServiceHandle manager = open();
    helper::ServiceHandle service = create(manager, "MSR", image.c_str());
    // The refused load leaves the knob at "1", and the stop that follows is refused.
    EXPECT_FALSE(helper::startService(service, 0, nullptr));
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "1");
    helper::ServiceStatus status;
    EXPECT_FALSE(helper::controlService(service, helper::ServiceControlStop, &status));
    EXPECT_THAT(fake::modules().deleted, IsEmpty());
    helper::deleteService(service);
    helper::closeServiceHandle(service);
    helper::closeServiceHandle(manager);
}

TEST_F(ServiceRegistry, PermitsRdpmcOnEveryPmuThatHasTheSettingAsOnHybridProcessors) {
    const std::string pmus = host.dir / "sys/bus/event_source/devices";
    // Only PMU folders that already have an rdpmc file are changed; software gets none. Both
    // existing files are raised to "2".
    for (const char* pmu : {"cpu_core", "cpu_atom", "software"}) {
        std::filesystem::create_directories(pmus + "/" + pmu);
    }
    support::writeFile(pmus + "/cpu_core/rdpmc", "1\n");
    support::writeFile(pmus + "/cpu_atom/rdpmc", "0\n");
    fake::modules().answer = ENOSYS;  // a start that counts as done
    helper::ServiceHandle manager = open();
    helper::ServiceHandle service = create(manager, "MSR", image.c_str());
    ASSERT_NE(service, nullptr);
    helper::startService(service, 0, nullptr);
    EXPECT_EQ(support::readFile(pmus + "/cpu_core/rdpmc"), "2");
    EXPECT_EQ(support::readFile(pmus + "/cpu_atom/rdpmc"), "2");
    EXPECT_FALSE(std::filesystem::exists(pmus + "/software/rdpmc"));
    // The earlier value is kept per PMU, here cpu_atom's "0\n", in a record named after that PMU.
    EXPECT_EQ(support::readFile(registry() + "/MSR/rdpmc.cpu_atom"), "0\n");  // for a manual clean-up

    helper::ServiceStatus status;
    EXPECT_TRUE(helper::controlService(service, helper::ServiceControlStop, &status));
    // At stop, each PMU gets back its own earlier value, "1" and "0", written without the trailing
    // newline.
    EXPECT_EQ(support::readFile(pmus + "/cpu_core/rdpmc"), "1");
    EXPECT_EQ(support::readFile(pmus + "/cpu_atom/rdpmc"), "0");
    EXPECT_TRUE(helper::deleteService(service));
    EXPECT_TRUE(std::filesystem::is_empty(registry()));
    helper::closeServiceHandle(service);
    helper::closeServiceHandle(manager);
}

// The registry's record of its owner, for whoever reads it: the owner's process id.
std::string ownerOf(pid_t pid) {
    // The pid in decimal followed by a newline: pid 4242 gives "4242\n".
    return std::to_string(pid) + "\n";
}

TEST_F(ServiceRegistry, RecordsItsOwnerAndRecoversARegistrationWhoseOwnerWasKilled) {
    host.rdpmc("1\n");
    int ready[2];
    // The pipe lets the parent wait until the child has started its service. The one-byte read
    // blocks until the child writes 'y' or 'n'.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        helper::ServiceHandle service = create(open(), "MSR", image.c_str());
        const bool started = service != nullptr && helper::startService(service, 0, nullptr);
        const char answer = started ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &answer, 1);
        ::pause();  // killed here, with its service running
        ::_exit(1);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    // The owner, module and knob records describe the child, which is still alive and paused.
    EXPECT_EQ(support::readFile(registry() + "/MSR/owner"), ownerOf(child));
    EXPECT_EQ(support::readFile(registry() + "/MSR/module"), "msr\n");
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "2");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    helper::ServiceHandle manager = open();
    helper::ServiceHandle service = create(manager, "MSR", image.c_str());
    ASSERT_NE(service, nullptr);
    // The parent's create recovers the killed owner's registration. The knob goes back to "1", msr
    // is unloaded, and the owner record now holds the parent's id.
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "1");  // the setting the killed owner had saved
    EXPECT_THAT(fake::modules().deleted, ElementsAre("msr"));
    EXPECT_EQ(support::readFile(registry() + "/MSR/owner"), ownerOf(::getpid()));
    EXPECT_FALSE(std::filesystem::exists(registry() + "/MSR/rdpmc"));
    EXPECT_FALSE(std::filesystem::exists(registry() + "/MSR/module"));
    EXPECT_TRUE(helper::deleteService(service));
    helper::closeServiceHandle(service);
    helper::closeServiceHandle(manager);
}

TEST_F(ServiceRegistry, ALiveOwnerKeepsItsRegistrationUntouched) {
    host.rdpmc("1\n");
    helper::ServiceHandle manager = open();
    helper::ServiceHandle service = create(manager, "MSR", image.c_str());
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(helper::startService(service, 0, nullptr));
    // Another process, while this one runs: refused, and nothing of this one's service changes.
    EXPECT_EQ(inChild([&] { return create(open(), "MSR", image.c_str()) == nullptr ? 0 : 1; }), 0);
    EXPECT_EQ(support::readFile(registry() + "/MSR/owner"), ownerOf(::getpid()));
    EXPECT_EQ(support::readFile(registry() + "/MSR/rdpmc"), "1\n");
    EXPECT_EQ(support::readFile(registry() + "/MSR/module"), "msr\n");
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "2");
    EXPECT_THAT(fake::modules().deleted, IsEmpty());
    helper::ServiceStatus status;
    EXPECT_TRUE(helper::controlService(service, helper::ServiceControlStop, &status));
    EXPECT_TRUE(helper::deleteService(service));
    helper::closeServiceHandle(service);
    helper::closeServiceHandle(manager);
}

// Registrations written by hand: one is its owner's while its owner record is locked, whatever it says, and
// is recovered (its records undone) otherwise.
TEST_F(ServiceRegistry, ARegistrationIsItsOwnersExactlyWhileItsOwnerRecordIsLocked) {
    const std::string self = ownerOf(::getpid());
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // none at all: an empty folder
        bool locked;
        bool recovered;
    };
    const std::vector<Case> cases = {
        {"a locked owner", {{"owner", "2147483647\n"}, {"image", image}}, true, false},
        {"a locked owner record that is empty", {{"owner", ""}, {"image", image}}, true, false},
        {"a locked owner with records",
         {{"owner", self}, {"rdpmc", "1\n"}, {"module", "msr\n"}},
         true,
         false},
        {"this process's id, unlocked", {{"owner", self}, {"image", image}}, false, true},
        {"an empty owner record (a write cut short)", {{"owner", ""}, {"image", image}}, false, true},
        {"an owner record that cannot be read", {{"owner", "nobody\n"}}, false, true},
        {"no owner record", {{"image", image}}, false, true},
        {"an empty folder", {}, false, true},
        {"records of a killed owner", {{"owner", self}, {"rdpmc", "1\n"}, {"module", "msr\n"}}, false, true},
    };
    helper::ServiceHandle manager = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::modules() = {};
        // Each case starts with the knob at "2", so a recovery that applies an rdpmc record of
        // "1\n" shows up as "1".
        host.rdpmc("2");
        const std::string folder = registry() + "/MSR";
        std::filesystem::create_directory(folder);
        for (const auto& [name, text] : c.files) {
            support::writeFile(folder + "/" + name, text);
        }
        // Another helper: its own open description of the owner record, locked.
        const int holder = c.locked ? ::open((folder + "/owner").c_str(), O_RDONLY | O_CLOEXEC) : -1;
        ASSERT_TRUE(!c.locked || ::flock(holder, LOCK_EX | LOCK_NB) == 0);
        // Only folders with a module record expect recovery to unload msr and restore the knob.
        const bool hadRecords = std::filesystem::exists(folder + "/module");

        helper::ServiceHandle service = create(manager, "MSR", image.c_str());
        EXPECT_EQ(service != nullptr, c.recovered);
        if (service != nullptr) {
            EXPECT_EQ(support::readFile(folder + "/owner"), self);
            EXPECT_EQ(support::readFile(folder + "/image"), image);
            // Without records there is nothing to undo, and the knob stays at "2".
            EXPECT_EQ(support::readFile(host.rdpmcKnob()), hadRecords ? "1" : "2");
            EXPECT_EQ(fake::modules().deleted,
                      hadRecords ? std::vector<std::string>{"msr"} : std::vector<std::string>{});
            EXPECT_FALSE(std::filesystem::exists(folder + "/rdpmc"));
            EXPECT_FALSE(std::filesystem::exists(folder + "/module"));
            EXPECT_TRUE(helper::deleteService(service));
            helper::closeServiceHandle(service);
        } else {
            // A refused create leaves every hand-written file as it was. The folder is then
            // removed so the next case starts with the name free.
            for (const auto& [name, text] : c.files) {
                EXPECT_EQ(support::readFile(folder + "/" + name), text) << name;
            }
            EXPECT_EQ(support::readFile(host.rdpmcKnob()), "2");
            EXPECT_THAT(fake::modules().deleted, IsEmpty());
            std::filesystem::remove_all(folder);
        }
        // Closing the holder releases its lock before the next case.
        if (holder >= 0) {
            ::close(holder);
        }
    }
    helper::closeServiceHandle(manager);
}

TEST_F(ServiceRegistry, IsOnlyAFolderOfRootsOwn) {
    std::filesystem::create_directories(registry());
    // A registry folder owned by anyone but root makes opening the manager fail. Owned by root
    // again, it opens.
    ASSERT_EQ(::chown(registry().c_str(), 65534, 65534), 0);
    EXPECT_EQ(open(), nullptr);
    ASSERT_EQ(::chown(registry().c_str(), 0, 0), 0);
    helper::ServiceHandle manager = open();
    EXPECT_NE(manager, nullptr);
    helper::closeServiceHandle(manager);
}

// A deletion removes this service's own registration and never another one that now has its name (as after
// root moved the first aside); a second deletion is refused.
TEST_F(ServiceRegistry, ADeletionRemovesOnlyItsOwnRegistrationAndOnlyOnce) {
    struct Case {
        const char* what;
        std::function<void()> takeTheName;
    };
    const std::vector<Case> cases = {
        {"another helper's registration",
         [&] {
             EXPECT_EQ(inChild([&] { return create(open(), "MSR", image.c_str()) != nullptr ? 0 : 1; }), 0);
         }},
        {"an empty folder (another's deletion cut short)",
         [&] { std::filesystem::create_directory(registry() + "/MSR"); }},
    };
    helper::ServiceHandle manager = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        helper::ServiceHandle service = create(manager, "MSR", image.c_str());
        ASSERT_NE(service, nullptr);
        // The service's registration is moved aside, and then the name is taken by a registration
        // that is not this service's.
        std::filesystem::rename(registry() + "/MSR", registry() + "/moved");
        c.takeTheName();
        // Both deletions are refused, and both folders stay. The first deletion being refused does
        // not make the second succeed.
        EXPECT_FALSE(helper::deleteService(service));
        EXPECT_TRUE(std::filesystem::exists(registry() + "/MSR"));
        EXPECT_TRUE(std::filesystem::exists(registry() + "/moved"));
        EXPECT_FALSE(helper::deleteService(service));
        helper::closeServiceHandle(service);
        // Both folders are removed so the next case can create MSR afresh.
        std::filesystem::remove_all(registry() + "/MSR");
        std::filesystem::remove_all(registry() + "/moved");
    }
    helper::closeServiceHandle(manager);
}

// A module whose last other user lets go a moment after the helper's end begins is still unloaded then.
TEST_F(ServiceRegistry, TheEndWaitsAMomentForAModuleInUse) {
    helper::ServiceHandle manager = open();
    helper::ServiceHandle service = create(manager, "MSR", image.c_str());
    ASSERT_TRUE(helper::startService(service, 0, nullptr));
    // Both handles are closed with the service still running, so the unload falls to
    // finishServices.
    helper::closeServiceHandle(service);
    helper::closeServiceHandle(manager);
    // The fake is set to refuse three unloads. finishServices reaching "msr" in deleted shows it
    // retried past them.
    fake::modules().busyUnloads = 3;
    helper::finishServices();
    EXPECT_THAT(fake::modules().deleted, ElementsAre("msr"));
    EXPECT_TRUE(std::filesystem::is_empty(registry()));
}

// A module the kernel will not unload (still in use) stays recorded: the helper's end says so and leaves the
// registration; the next start takes it over and unloads it when it ends.
TEST_F(ServiceRegistry, AModuleThatCannotBeUnloadedIsTriedAgainAtTheEndAndAtTheNextStart) {
    host.rdpmc("1\n");
    fake::modules().unloadAnswer = EBUSY;
    helper::ServiceHandle manager = open();
    helper::ServiceHandle service = create(manager, "MSR", image.c_str());
    ASSERT_TRUE(helper::startService(service, 0, nullptr));
    helper::ServiceStatus status;
    // The stop fails because the unload is refused, yet the knob is already back at "1".
    EXPECT_FALSE(helper::controlService(service, helper::ServiceControlStop, &status));
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "1");
    EXPECT_TRUE(helper::deleteService(service));  // wanted, but only once the module is gone
    // The first deletion is accepted but deferred, keeping the module record; a second deletion is
    // refused.
    EXPECT_FALSE(helper::deleteService(service));
    EXPECT_EQ(support::readFile(registry() + "/MSR/module"), "msr\n");
    helper::closeServiceHandle(service);
    helper::closeServiceHandle(manager);

    testing::internal::CaptureStderr();
    helper::finishServices();
    // The end reports the module in use and keeps its record. More than one refused unload shows
    // it tried again before giving up.
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("msr module is still in use"));
    EXPECT_EQ(support::readFile(registry() + "/MSR/module"), "msr\n");
    EXPECT_GT(fake::modules().refusedUnloads, 1);

    // The next start: still in use, so the new registration takes it over.
    manager = open();
    testing::internal::CaptureStderr();
    // The next create takes over the stuck module record and says so, instead of being refused.
    service = create(manager, "MSR", image.c_str());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("stays loaded until this run ends"));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(support::readFile(registry() + "/MSR/module"), "msr\n");
    fake::modules().unloadAnswer = 0;
    helper::closeServiceHandle(service);
    helper::closeServiceHandle(manager);
    // With unloads allowed again, the run's end unloads msr and leaves the registry empty.
    helper::finishServices();
    EXPECT_THAT(fake::modules().deleted, ElementsAre("msr"));
    EXPECT_TRUE(std::filesystem::is_empty(registry()));
}

}  // namespace
