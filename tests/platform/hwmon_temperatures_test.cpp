// The processor's temperatures found among hwmon devices: Intel's and AMD's drivers, and a machine with
// neither.
#include "platform/hwmon_temperatures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Files = std::map<std::string, std::string>;

// Writes each relative path in the map as a file under the test folder, with the mapped text as
// its content.
void writeTree(const support::TempDir& dir, const Files& files) {
    support::writeTree(dir.path(), files);
}

struct Case {
    const char* name;
    Files files;
    // The celsius value is printed with three decimals, or "none" when it cannot be read.
    std::vector<std::string> expected;  // "driver kind package index label celsius"
    std::string problem;
};

std::string describe(const platform::SysfsTree& tree, const platform::TemperatureSensor& s) {
    // Indexed by the sensor's kind in this order. The expected strings rely on package, core and
    // ccd being kinds 0, 1 and 2.
    const char* kinds[] = {"package", "core", "ccd"};
    const std::optional<double> c = platform::readCelsius(tree, s);
    char value[32];
    // The file holds thousandths of a degree: 52000 reads as 52.000 and -1500 as -1.500. The
    // -999.0 placeholder is formatted, but "none" is printed in its place.
    std::snprintf(value, sizeof value, "%.3f", c ? *c : -999.0);
    return s.driver + " " + kinds[static_cast<int>(s.kind)] + " " + std::to_string(s.package) + " " +
           std::to_string(s.index) + " " + s.label + " " + (c ? value : "none");
}

TEST(HwmonTemperatures, DriversToSensors) {
    // Sensors come out by package, then by the index in their label, whatever the hwmon or temp
    // file numbers are. For example, hwmon10 holds package 1, and temp10's "Core 8" has index 8
    // and sorts after "Core 1". A reading that cannot be parsed keeps its sensor but shows "none",
    // and non-processor devices such as nvme are skipped. On k10temp, Tdie is preferred over Tctl
    // as the package, and Tccd1 and Tccd2 become ccd sensors 1 and 2. A single unlabelled k10temp
    // channel counts as the package with an empty label.
    const std::vector<Case> cases = {
        {"two Intel packages, numbered past nine, beside a disk",
         {{"class/hwmon/hwmon2/name", "nvme"},
          {"class/hwmon/hwmon2/temp1_input", "38850"},
          {"class/hwmon/hwmon10/name", "coretemp"},
          {"class/hwmon/hwmon10/temp1_label", "Package id 1"},
          {"class/hwmon/hwmon10/temp1_input", "61000"},
          {"class/hwmon/hwmon10/temp2_label", "Core 0"},
          {"class/hwmon/hwmon10/temp2_input", "59000"},
          {"class/hwmon/hwmon9/name", "coretemp"},
          {"class/hwmon/hwmon9/temp1_label", "Package id 0"},
          {"class/hwmon/hwmon9/temp1_input", "52000"},
          {"class/hwmon/hwmon9/temp2_label", "Core 0"},
          {"class/hwmon/hwmon9/temp2_input", "50000"},
          {"class/hwmon/hwmon9/temp10_label", "Core 8"},
          {"class/hwmon/hwmon9/temp10_input", "-1500"},
          {"class/hwmon/hwmon9/temp3_label", "Core 1"},
          {"class/hwmon/hwmon9/temp3_input", "busy"},
          {"class/hwmon/hwmon9/temp3_max", "100000"}},
         {"coretemp package 0 -1 Package id 0 52.000", "coretemp core 0 0 Core 0 50.000",
          "coretemp core 0 1 Core 1 none", "coretemp core 0 8 Core 8 -1.500",
          "coretemp package 1 -1 Package id 1 61.000", "coretemp core 1 0 Core 0 59.000"},
         ""},
        {"AMD with Tdie beside Tctl and two dies",
         {{"class/hwmon/hwmon3/name", "k10temp"},
          {"class/hwmon/hwmon3/temp1_label", "Tctl"},
          {"class/hwmon/hwmon3/temp1_input", "74500"},
          {"class/hwmon/hwmon3/temp2_label", "Tdie"},
          {"class/hwmon/hwmon3/temp2_input", "54500"},
          {"class/hwmon/hwmon3/temp3_label", "Tccd1"},
          {"class/hwmon/hwmon3/temp3_input", "51250"},
          {"class/hwmon/hwmon3/temp4_label", "Tccd2"},
          {"class/hwmon/hwmon3/temp4_input", "48000"}},
         {"k10temp package 0 -1 Tdie 54.500", "k10temp ccd 0 1 Tccd1 51.250", "k10temp ccd 0 2 Tccd2 48.000"},
         ""},
        {"AMD with Tctl alone",
         {{"class/hwmon/hwmon0/name", "k10temp"},
          {"class/hwmon/hwmon0/temp1_label", "Tctl"},
          {"class/hwmon/hwmon0/temp1_input", "45125"}},
         {"k10temp package 0 -1 Tctl 45.125"},
         ""},
        {"AMD before Zen: one unlabelled channel",
         {{"class/hwmon/hwmon0/name", "k10temp"}, {"class/hwmon/hwmon0/temp1_input", "40000"}},
         {"k10temp package 0 -1  40.000"},
         ""},
        {"no processor sensor at all",
         {{"class/hwmon/hwmon0/name", "acpitz"}, {"class/hwmon/hwmon0/temp1_input", "27800"}},
         {},
         "no coretemp or k10temp hwmon: this machine gives no processor temperatures here"},
        {"no hwmon folder",
         {{"class/other", ""}},
         {},
         "no coretemp or k10temp hwmon: this machine gives no processor temperatures here"},
        {"a coretemp without labels",
         {{"class/hwmon/hwmon0/name", "coretemp"}, {"class/hwmon/hwmon0/temp1_input", "40000"}},
         {},
         "the processor's hwmon gives no temperature it names"},
    };
    for (const Case& c : cases) {
        support::TempDir dir;
        writeTree(dir, c.files);
        // The tree is rooted at the test folder, so "class/hwmon/..." paths resolve under it.
        const auto tree = platform::folderTree(dir.path());
        const platform::TemperatureSensors found = platform::findTemperatureSensors(*tree);
        std::vector<std::string> sensors;
        for (const platform::TemperatureSensor& s : found.sensors) {
            sensors.push_back(describe(*tree, s));
        }
        EXPECT_EQ(sensors, c.expected) << c.name;
        // Sensors that are found leave the problem empty. When a hwmon exists but names none, it
        // gets its own message, apart from the one for no coretemp or k10temp at all.
        EXPECT_EQ(found.problem, c.problem) << c.name;
    }
}

TEST(HwmonTemperatures, AValueReadEachTimeFromItsFile) {
    support::TempDir dir;
    writeTree(dir, {{"class/hwmon/hwmon0/name", "coretemp"},
                    {"class/hwmon/hwmon0/temp1_label", "Package id 0"},
                    {"class/hwmon/hwmon0/temp1_input", "40000"}});
    const auto tree = platform::folderTree(dir.path());
    const platform::TemperatureSensors found = platform::findTemperatureSensors(*tree);
    ASSERT_EQ(found.sensors.size(), 1u);
    // Each reading opens the value file again. An update between calls shows up, and a trailing
    // line feed such as "41500\n" is accepted.
    EXPECT_EQ(platform::readCelsius(*tree, found.sensors[0]), 40.0);
    support::writeFile(dir / "class/hwmon/hwmon0/temp1_input", "41500\n");
    EXPECT_EQ(platform::readCelsius(*tree, found.sensors[0]), 41.5);
    std::filesystem::remove(dir / "class/hwmon/hwmon0/temp1_input");
    // Once the value file has been removed, the reading gives no value rather than an error.
    EXPECT_EQ(platform::readCelsius(*tree, found.sensors[0]), std::nullopt);
}

}  // namespace
