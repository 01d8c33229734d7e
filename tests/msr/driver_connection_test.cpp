// The driver connection on the simulated machine: every failure, what its teardown released, the order of
// the tests when several things are wrong, and a normal set-up and end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "msr/driver_exception.h"
#include "msr/msr_interface.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/sim/sim_driver.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The device name that appears in the call log, both when the device is opened ("CreateFile") and
// when it is closed ("CloseHandle").
const std::string Device = "\\\\.\\msr";

// The order in which a full connection ends is the reverse of set-up: first the device handle is
// closed, then the service is stopped, deleted and its handle closed, and last the manager handle
// is closed.
const std::vector<std::string> FullTeardown = {"CloseHandle " + Device, "ControlService MSR stop",
                                               "DeleteService MSR", "CloseServiceHandle MSR",
                                               "CloseServiceHandle manager"};

// What a process that failed to connect left behind, as it recorded at its very end.
struct Ending {
    std::vector<std::string> boxes;  // "caption|text|flags"
    std::vector<std::string> calls;
    std::vector<std::string> registered;
    // True when the simulated driver still runs after the child's end. This only happens when a
    // running service was registered before the test.
    bool stillRunning = false;
};

class DriverConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::resetDriverSide();
        // Each test starts with a msr.sys in the temporary folder whose content is the header the
        // simulation accepts as a driver image. Cases that need a missing or bad file change it
        // afterwards.
        support::writeFile(dir / "msr.sys", std::string(sim::DriverImageHeader));
    }
    void TearDown() override {
        // Clears any exit hook so that no later exit in this process writes a report.
        platform::setExitHook({});
        sim::resetDriverSide();
    }

    // Constructs the connection in a child process, which must end with exit code 0, and returns what
    // the child saw up to its end.
    Ending connectExpectingTheEnd() {
        // The child writes its report to this file from its exit hook, and the parent reads it
        // once the child has ended. It is the only way the child's state reaches the test.
        const std::string report = dir / "report";
        auto child = [&report] {
            // Both hooks capture the shared vector by value, so the boxes recorded by the
            // message-box hook are still there when the exit hook runs.
            auto boxes = std::make_shared<std::vector<std::string>>();
            platform::setMessageBoxHook(
                [boxes](const std::string& text, const std::string& caption, unsigned flags) {
                    boxes->push_back(caption + "|" + text + "|" + std::to_string(flags));
                });
            platform::setExitHook([boxes, report](std::uint32_t) {
                std::ofstream out(report);
                for (std::string box : *boxes) {
                    // One line each: a box's line feeds travel as \n.
                    for (std::size_t at = 0; (at = box.find('\n', at)) != std::string::npos; at += 2) {
                        box.replace(at, 1, "\\n");
                    }
                    out << "box " << box << "\n";
                }
                for (const std::string& call : sim::callLog()) {
                    out << "call " << call << "\n";
                }
                for (const std::string& name : sim::registeredServices()) {
                    out << "registered " << name << "\n";
                }
                out << "running " << (sim::driverRunning() ? 1 : 0) << "\n";
            });
            // The constructor is expected to fail and end the process through the exit hook, so
            // the stderr line after it is never printed.
            msr::MSRInterface connection;
            std::fprintf(stderr, "the connection was made\n");
        };
        // The regex "^$" only matches empty stderr. If the constructor returned, "the connection
        // was made" would reach stderr and the death test would fail, as it would with any exit
        // code other than 0.
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "^$");
        Ending ending;
        std::istringstream lines(support::readFile(report));
        for (std::string line; std::getline(lines, line);) {
            // The kind is the text before the first space and the rest is everything after it.
            // Every line the exit hook writes has such a space.
            const std::string kind = line.substr(0, line.find(' '));
            const std::string rest = line.substr(kind.size() + 1);
            if (kind == "box") {
                std::string box = rest;
                // This undoes the escaping of the child's report. Each "\\n" becomes one line
                // feed, and the search goes on one place past it.
                for (std::size_t at = 0; (at = box.find("\\n", at)) != std::string::npos; ++at) {
                    box.replace(at, 2, "\n");
                }
                ending.boxes.push_back(box);
            } else if (kind == "call") {
                ending.calls.push_back(rest);
            } else if (kind == "registered") {
                ending.registered.push_back(rest);
            } else if (kind == "running") {
                ending.stillRunning = rest == "1";
            }
        }
        return ending;
    }

    support::TempDir dir;
    // Declared after dir, so the working directory is switched into the temporary folder after
    // that folder exists and is switched back before the folder is removed.
    support::CurrentDirectory inDir{dir.path()};
};

struct FailureCase {
    const char* what;
    // Prepares the fault for one case. It gets the test folder so it can remove or rewrite
    // msr.sys.
    std::function<void(const support::TempDir&)> arrange;
    std::string message;
    std::vector<std::string> calls;
    std::vector<std::string> registered;
    bool stillRunning;
};

// Builds the expected box in the recorder's "caption|text|flags" form. Every failure is expected
// to show the caption "Error" with flags 16.
std::string errorBox(const std::string& message) {
    return "Error|" + message + "|16";
}

// The box for a missing driver file: the message, then where the file was looked for (the current folder,
// then kvt-sim's installed one) and the way that needs none.
std::string notFound() {
    // Uses the current path at the time of the call. It is called while the case lists are built,
    // when the fixture has already made the temporary folder current.
    return "MSR Driver file not found\nLooked for msr.sys in " + std::filesystem::current_path().string() +
           " (the current folder) and " + sim::installedDriverFolder() +
           ".\n--counters perf counts without a driver image.";
}

TEST_F(DriverConnection, EachFailureShowsItsMessageReleasesWhatItHeldAndEndsWithZero) {
    const std::vector<std::string> opened = {"OpenSCManager"};
    const std::vector<std::string> managerOnly = {"OpenSCManager", "CloseServiceHandle manager"};
    std::vector<std::string> startedThenTornDown = {"OpenSCManager", "CreateService MSR", "StartService MSR",
                                                    "CreateFile " + Device};
    // Starting one element in skips "CloseHandle", because the device was never opened in these
    // cases. Only the service and manager are torn down.
    startedThenTornDown.insert(startedThenTornDown.end(), FullTeardown.begin() + 1, FullTeardown.end());

    // The cases follow the order of set-up. The buffer is allocated first, so no call is made when
    // it fails. When the manager cannot be opened nothing is held, so nothing is closed. The file
    // is looked for after the manager is open, so only the manager is closed. A failed
    // CreateService also closes only the manager. Start or device failures go through the whole
    // teardown except the device handle.
    const std::vector<FailureCase> cases = {
        {"the buffer cannot be allocated",
         [](auto&) { sim::setDriverFaults({.bufferAllocationFails = true}); },
         "Not enough memory",
         {},
         {},
         false},
        {"no full access to the manager",
         [](auto&) { sim::setDriverFaults({.denyFullAccess = true}); },
         "Can't open Service Control Manager",
         opened,
         {},
         false},
        {"no msr.sys in the current directory",
         [](const support::TempDir& d) { std::filesystem::remove(d / "msr.sys"); },
         notFound(),
         managerOnly,
         {},
         false},
        {"msr.sys is a directory",
         [](const support::TempDir& d) {
             // A directory named msr.sys must count as no file, which gives the same "not found"
             // box as a missing file.
             std::filesystem::remove(d / "msr.sys");
             std::filesystem::create_directory(d / "msr.sys");
         },
         notFound(),
         managerOnly,
         {},
         false},
        {"a service MSR is registered and running already",
         [](auto&) { sim::registerService("MSR", "/elsewhere/msr.sys", true); },
         "Can't create service",
         {"OpenSCManager", "CreateService MSR", "CloseServiceHandle manager"},
         {"MSR"},
         true},
        {"a service MSR was left registered, stopped",
         [](auto&) { sim::registerService("MSR", "/elsewhere/msr.sys", false); },
         "Can't create service",
         {"OpenSCManager", "CreateService MSR", "CloseServiceHandle manager"},
         {"MSR"},
         false},
        {"the driver does not start",
         [](auto&) { sim::setDriverFaults({.driverFailsToStart = true}); },
         "Can't create virtual device",
         startedThenTornDown,
         {},
         false},
        {"the driver provides no device",
         [](auto&) { sim::setDriverFaults({.noDevice = true}); },
         "Can't create virtual device",
         startedThenTornDown,
         {},
         false},
        {"msr.sys is not a driver image",
         [](const support::TempDir& d) { support::writeFile(d / "msr.sys", "MZ not a driver"); },
         "Can't create virtual device",
         startedThenTornDown,
         {},
         false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::resetDriverSide();
        // remove_all is used because the previous case may have left msr.sys as a directory, which
        // remove could not delete when it was not empty.
        std::filesystem::remove_all(dir / "msr.sys");
        support::writeFile(dir / "msr.sys", std::string(sim::DriverImageHeader));
        // The fault is arranged after the state has been reset, so each case starts from one
        // correct image and no faults.
        c.arrange(dir);
        const Ending ending = connectExpectingTheEnd();
        EXPECT_THAT(ending.boxes, ElementsAre(errorBox(c.message)));
        EXPECT_THAT(ending.calls, ElementsAreArray(c.calls));
        EXPECT_THAT(ending.registered, ElementsAreArray(c.registered));
        EXPECT_EQ(ending.stillRunning, c.stillRunning);
    }
}

TEST_F(DriverConnection, APathThatDoesNotFitNeverReachesTheServiceManager) {
    // The current directory's full path alone is longer than the 260 characters the path may take.
    std::string deep = dir.path();
    // Appending 27-character segments until the path is at least 300 long makes the current folder
    // alone go past the 260-character limit.
    while (deep.size() < 300) {
        deep += "/abcdefghijklmnopqrstuvwxyz";
    }
    std::filesystem::create_directories(deep);
    support::CurrentDirectory inDeep(deep);
    support::writeFile("msr.sys", std::string(sim::DriverImageHeader));

    const Ending ending = connectExpectingTheEnd();
    EXPECT_THAT(ending.boxes, ElementsAre(errorBox("Can't create service")));
    // The manager is opened and closed, but CreateService is never called: the overlong path stops
    // the connection before any service is made.
    EXPECT_THAT(ending.calls, ElementsAre("OpenSCManager", "CloseServiceHandle manager"));
    EXPECT_THAT(ending.registered, IsEmpty());
}

TEST_F(DriverConnection, WhenSeveralThingsAreWrongTheEarliestTestDecides) {
    struct Case {
        const char* what;
        sim::DriverFaults faults;
        bool removeFile;
        bool preRegistered;
        std::string message;
    };
    // Checks are made in this order: memory, manager access, driver file, service creation, then
    // driver start. In each case the earlier failing check gives the one box. For example, a
    // service left behind together with a driver that will not start fails at CreateService, so it
    // never reaches StartService.
    const std::vector<Case> cases = {
        {"no memory and no access",
         {.denyFullAccess = true, .bufferAllocationFails = true},
         true,
         true,
         "Not enough memory"},
        {"no access and no file",
         {.denyFullAccess = true},
         true,
         false,
         "Can't open Service Control Manager"},
        {"no access and a service left behind",
         {.denyFullAccess = true},
         false,
         true,
         "Can't open Service Control Manager"},
        {"no file and a service left behind", {}, true, true, notFound()},
        {"a service left behind and a driver that will not start",
         {.driverFailsToStart = true},
         false,
         true,
         "Can't create service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::resetDriverSide();
        // The image is rewritten before each case because the case before may have removed it.
        support::writeFile(dir / "msr.sys", std::string(sim::DriverImageHeader));
        if (c.removeFile) {
            std::filesystem::remove(dir / "msr.sys");
        }
        if (c.preRegistered) {
            // The service is registered as running, so stillRunning must stay true whenever a
            // service was registered before the test.
            sim::registerService("MSR", "/elsewhere/msr.sys", true);
        }
        sim::setDriverFaults(c.faults);
        const Ending ending = connectExpectingTheEnd();
        EXPECT_THAT(ending.boxes, ElementsAre(errorBox(c.message)));
        // A service someone else registered is never stopped or deleted.
        EXPECT_EQ(ending.registered,
                  c.preRegistered ? std::vector<std::string>{"MSR"} : std::vector<std::string>{});
        // The simulated driver is only left running by the service registered before the test,
        // never by the connection's own attempt.
        EXPECT_EQ(ending.stillRunning, c.preRegistered);
    }
}

TEST_F(DriverConnection, SetsUpInOrderAndEndsInReverse) {
    support::MessageBoxRecorder boxes;
    {
        msr::MSRInterface connection;
        // Set-up makes exactly these four calls in order: manager, service creation, service
        // start, then device open.
        EXPECT_THAT(sim::callLog(), ElementsAre("OpenSCManager", "CreateService MSR", "StartService MSR",
                                                "CreateFile " + Device));
        // The image path given to the service is the full path of msr.sys in the current folder.
        EXPECT_EQ(sim::lastImagePath(), std::filesystem::current_path().string() + "/msr.sys");
        EXPECT_NE(connection.managerHandle, nullptr);
        EXPECT_NE(connection.serviceHandle, nullptr);
        EXPECT_NE(connection.deviceHandle, nullptr);
        EXPECT_NE(connection.deviceHandle, platform::invalidHandleValue());
        ASSERT_NE(connection.requestBuffer, nullptr);
        // Three words in the request buffer match the 12-byte request that register_access_test
        // checks for each write.
        EXPECT_EQ(connection.requestWords, 3);
        EXPECT_THAT(sim::registeredServices(), ElementsAre("MSR"));
        EXPECT_TRUE(sim::driverRunning());
        // Clearing the log here leaves only the calls made by the destructor to check after the
        // scope ends.
        sim::clearCallLog();
    }
    EXPECT_THAT(sim::callLog(), ElementsAreArray(FullTeardown));
    EXPECT_THAT(sim::registeredServices(), IsEmpty());
    EXPECT_FALSE(sim::driverRunning());
    EXPECT_THAT(boxes.boxes(), IsEmpty());
}

TEST_F(DriverConnection, TheGlobalConnectionLivesExactlyAsLongAsItsScope) {
    // The global interface returns 0 for a write when no connection is in scope.
    EXPECT_EQ(msr::msrInterface.writeMsr(contract::IA32_PERFEVTSEL0, 0), 0);  // not connected yet
    {
        msr::DriverConnection scope;
        EXPECT_TRUE(sim::driverRunning());
        EXPECT_NE(msr::msrInterface.writeMsr(contract::IA32_PERFEVTSEL0, 0), 0);
        // A second connection while one already lives throws std::logic_error. The first
        // connection stays registered and running.
        EXPECT_THROW(msr::DriverConnection second, std::logic_error);
        EXPECT_THAT(sim::registeredServices(), ElementsAre("MSR"));
    }
    // Leaving the scope stops the driver and deletes the service, so the global interface goes
    // back to failing writes.
    EXPECT_FALSE(sim::driverRunning());
    EXPECT_THAT(sim::registeredServices(), IsEmpty());
    EXPECT_EQ(msr::msrInterface.writeMsr(contract::IA32_PERFEVTSEL0, 0), 0);  // no longer connected
    // A new scope connects afresh once the old one has gone.
    msr::DriverConnection again;
    EXPECT_TRUE(sim::driverRunning());
}

}  // namespace
