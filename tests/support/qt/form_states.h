// The main window's two measurement states, as the tests expect them.
#pragma once

#include <gtest/gtest.h>

#include "ui/main_window.h"

namespace support {

// Measuring: Start, BitBtn3 and the track bar disabled, Stop enabled, the timer on. Idle: the reverse.
inline void expectMeasuringControls(const ui::TForm1& form, bool measuring) {
    EXPECT_EQ(form.BitBtn1->isEnabled(), !measuring);
    EXPECT_EQ(form.BitBtn2->isEnabled(), measuring);
    EXPECT_EQ(form.BitBtn3->isEnabled(), !measuring);
    EXPECT_EQ(form.TrackBar1->isEnabled(), !measuring);
    EXPECT_EQ(form.Timer1->enabled(), measuring);
}

}  // namespace support
