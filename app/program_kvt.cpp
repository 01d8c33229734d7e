// kvt's part of the command line's help: the real processor.
#include <string>

#include "app/build_info.h"
#include "app/command_line.h"

namespace app {

const ProgramText& programText() {
    static const ProgramText text{
        "kvt",
        "Shows how busy the processor is and how efficiently it executes code, tick by tick, from its own "
        "performance counters (Intel processors of family 6). Press Start in the window to measure.",
        std::string("The driver: kvt loads the file msr.sys from the folder it is started in (the current "
                    "directory): the kernel's msr module, owned by root and not writable by group or others. "
                    "The menu entry starts kvt in ") +
            DriverFolder + "; prepare msr.sys there once per kernel with:\n" + NoBreak + NoBreak + "sudo" +
            NoBreak + PrepareMsrSys + NoBreak + DriverFolder +
            "\nThe window runs as you; only its helper kvt-helper runs as root, started by sudo kvt or through "
            "pkexec; see the manual page kvt(1)."};
    return text;
}

}  // namespace app
