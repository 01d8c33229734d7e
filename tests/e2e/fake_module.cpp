// Writes a stand-in msr module image (an ELF file whose module information names it "msr") to standard
// output, for whole-program tests on machines without the real module.
#include <cstdio>

#include "tests/support/module_image.h"

int main() {
    const std::string image = fake::moduleImage("msr");
    return std::fwrite(image.data(), 1, image.size(), stdout) == image.size() ? 0 : 1;
}
