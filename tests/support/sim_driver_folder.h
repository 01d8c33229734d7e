// A driver connection opened on the simulated machine, as the program opens it: in a fresh current
// folder that holds the simulated driver image. Everything goes when the scope ends, connection first.
#pragma once

#include <string>

#include "msr/msr_interface.h"
#include "platform/sim/sim_driver.h"
#include "tests/support/temp_dir.h"

namespace support {

struct SimDriverFolder {
    TempDir folder;
    CurrentDirectory inFolder{folder.path()};
    bool imageWritten = (writeFile(folder / "msr.sys", std::string(sim::DriverImageHeader)), true);
    msr::DriverConnection connection;
};

}  // namespace support
