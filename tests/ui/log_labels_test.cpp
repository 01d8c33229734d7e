// The log's header names each read-out by the label the window shows above it.
#include <gtest/gtest.h>

#include "keep/csv_table.h"
#include "ui/main_window.h"

namespace {

TEST(LogLabels, TheLogHeadsEachReadOutWithItsLabelInTheWindow) {
    ui::TForm1 form;
    const ui::TLabeledEdit* edits[] = {form.LabeledEdit1,  form.LabeledEdit2, form.LabeledEdit3,
                                       form.LabeledEdit4,  form.LabeledEdit5, form.LabeledEdit6,
                                       form.LabeledEdit7,  form.LabeledEdit8, form.LabeledEdit9,
                                       form.LabeledEdit10, form.LabeledEdit11};
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(edits[i]->EditLabel->text().toStdString(), keep::ReadoutLabels[i])
            << "LabeledEdit" << i + 1;
    }
}

}  // namespace
