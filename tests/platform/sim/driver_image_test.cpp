// kvt-sim's driver image: the current folder first, then the installed data folder, so that kvt-sim starts
// from anywhere; without either it is still "MSR Driver file not found".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msr/msr_interface.h"
#include "platform/driver_image.h"
#include "platform/sim/sim_driver.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string Image(sim::DriverImageHeader);

TEST(SimDriverImage, TheCurrentFolderFirstThenTheInstalledOne) {
    const std::string saved = sim::installedDriverFolder();
    EXPECT_NE(saved.find("/kvt-sim"), std::string::npos) << saved;
    support::TempDir installed;
    support::TempDir here;
    support::CurrentDirectory inHere(here.path());
    sim::setInstalledDriverFolder(installed.path());

    EXPECT_EQ(platform::driverImagePath("msr.sys"), "msr.sys");  // neither: the name, not found later
    support::writeFile(installed / "msr.sys", Image);
    EXPECT_EQ(platform::driverImagePath("msr.sys"), installed / "msr.sys");
    support::writeFile(here / "msr.sys", Image);
    EXPECT_EQ(platform::driverImagePath("msr.sys"), "msr.sys");
    // The folders a missing image's message names, in the order they are looked in.
    EXPECT_EQ(platform::driverImageFolders(),
              (std::vector<std::string>{std::filesystem::current_path().string(), installed.path()}));

    sim::setInstalledDriverFolder(saved);
}

TEST(SimDriverImage, AConnectionFromAnEmptyFolderLoadsTheInstalledImage) {
    const std::string saved = sim::installedDriverFolder();
    support::TempDir installed;
    support::TempDir empty;
    support::CurrentDirectory inEmpty(empty.path());
    support::writeFile(installed / "msr.sys", Image);
    sim::resetDriverSide();
    sim::setInstalledDriverFolder(installed.path());
    {
        msr::DriverConnection connection;
        EXPECT_EQ(sim::lastImagePath(), installed / "msr.sys");
    }
    sim::resetDriverSide();
    sim::setInstalledDriverFolder(saved);
}

}  // namespace
