/*
 * Loads the startup x87 control word into the processor and reads back the control word now in
 * effect.
 */
#include "app/fpu.h"

namespace app {

void setStartupControlWord() {
    const unsigned short word = StartupControlWord;
    asm volatile("fldcw %0" : : "m"(word));
}

unsigned short currentControlWord() {
    unsigned short word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

}  // namespace app
