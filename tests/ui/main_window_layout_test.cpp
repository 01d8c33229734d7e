/*
 * Checks the main window against a table of its controls: each control's parent, position, size,
 * caption, enabled and checked state. It also checks the labels over the labeled edits, label fit
 * and overlap, window-wide settings, per-control settings and the Tab order. Each TEST_F builds
 * its own TForm1 through the fixture, and controls are looked up by object name with findChild.
 * The Control table drives three tests: placement, edit labels and tab order. The Tab order is
 * checked by walking the focus chain from BitBtn1 and comparing it with the table sorted by its
 * tab field.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <algorithm>
#include <map>

#include "platform/processor.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"

namespace {

using ui::TForm1;

// Every control of the window: position, size, text and initial state, and its place in the keyboard
// order (-1 for none). Labels size to their text, so for them the width is the most they may take.
struct Control {
    // The object name that findChild looks the control up by.
    const char* name;
    // Coordinates are relative to the form, because the test also requires the form to be the
    // control's direct parent.
    int left, top, width, height;
    const char* text;
    bool enabled;
    // A value of 1 means checked and 0 unchecked; the test compares it as checked == 1.
    int checked;  // -1 when the control has no checked state
    // Only the relative order matters, since the tab test sorts by this field; the 26 non-negative
    // values in the table are 0 to 25, each used once.
    int tab;
};

// For a labeled edit, the text column is the caption of its EditLabel, not the edit's contents.
// Several buttons, groups and check boxes carry a single space as their caption.
const Control Controls[] = {
    {"Label1", 8, 8, 68, 13, "CPU usage, %", true, -1, -1},
    {"PerformanceGraph1", 8, 24, 153, 200, "", true, -1, -1},
    {"ProgressBar1", 168, 24, 9, 200, "", true, -1, 4},
    {"Label2", 184, 8, 107, 13, "Code repeatability x 10", true, -1, -1},
    {"PerformanceGraph2", 184, 24, 153, 200, "", true, -1, -1},
    {"ProgressBar2", 344, 24, 9, 200, "", true, -1, 5},
    {"Label3", 360, 8, 116, 13, "CPU rate, %(instructions)", true, -1, -1},
    {"PerformanceGraph3", 360, 24, 153, 200, "", true, -1, -1},
    {"ProgressBar3", 520, 24, 9, 200, "", true, -1, 10},
    {"LabeledEdit1", 8, 240, 153, 21, "CPU usage, %", true, -1, 6},
    {"LabeledEdit2", 184, 240, 153, 21, "Code repeatability", true, -1, 7},
    {"LabeledEdit3", 360, 240, 153, 21, "CPU rate, %(instructions)", true, -1, 8},
    {"LabeledEdit4", 8, 280, 153, 21, "Turbo", true, -1, 11},
    {"LabeledEdit5", 184, 280, 153, 21, "CPU frequency Mhz", true, -1, 9},
    {"BitBtn1", 360, 280, 57, 25, "Start", true, -1, 0},
    {"BitBtn2", 424, 280, 57, 25, "Stop", false, -1, 1},
    {"BitBtn3", 488, 280, 25, 25, " ", true, -1, 3},
    {"Button1", 232, 312, 75, 17, "show", true, -1, 24},
    {"LabeledEdit6", 8, 376, 153, 21, "Memory bandwidth Mbyte/sec", true, -1, 12},
    {"LabeledEdit9", 184, 376, 153, 21, "Instructions", true, -1, 15},
    {"LabeledEdit11", 360, 376, 153, 21, "TSC clk", true, -1, 17},
    {"LabeledEdit7", 8, 416, 153, 21, "Peac GIPS (per second)", true, -1, 13},
    {"LabeledEdit10", 184, 416, 153, 21, "Real GIPS (Giga Instruction Retired)", true, -1, 16},
    {"LabeledEdit8", 360, 416, 153, 21, "Unhalted clk", true, -1, 14},
    {"Button2", 544, 112, 17, 49, ">>", true, -1, 25},
    {"RadioGroup2", 592, 24, 105, 57, " ", true, -1, 23},
    {"RadioGroup1", 592, 88, 105, 57, " ", true, -1, 18},
    {"CheckBox3", 600, 104, 81, 17, " ", true, 1, 21},
    {"CheckBox4", 600, 120, 81, 17, " ", true, 1, 22},
    {"CheckBox1", 592, 152, 97, 17, "OS mode", true, 1, 19},
    {"CheckBox2", 592, 168, 97, 17, "User mode", true, 1, 20},
    {"TrackBar1", 592, 208, 73, 17, "", true, -1, 2},
};

// Labels size themselves to their text, so the placement test checks their width within a range
// instead of exactly.
bool isLabel(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) != nullptr;
}

// The order of the casts matters: the labeled edit is tried first so that its caption is read from
// EditLabel, not from the text typed into the edit.
QString textOf(const QWidget* w) {
    if (auto* edit = qobject_cast<const ui::TLabeledEdit*>(w)) {
        return edit->EditLabel->text();
    }
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        return label->text();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
        return button->text();
    }
    if (auto* group = qobject_cast<const QGroupBox*>(w)) {
        return group->title();
    }
    // Graphs, progress bars and the track bar have no caption, and the table lists them with "".
    return {};
}

class MainWindowLayoutTest : public ::testing::Test {
  protected:
    TForm1 form;
};

TEST_F(MainWindowLayoutTest, EveryControlHasItsPlaceTextAndInitialState) {
    for (const Control& c : Controls) {
        SCOPED_TRACE(c.name);
        // findChild searches the whole subtree, so the direct-parent check on the next lines is
        // what pins the control to the form itself.
        auto* w = form.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), &form);
        EXPECT_EQ(w->pos(), QPoint(c.left, c.top));
        if (isLabel(w)) {
            EXPECT_EQ(w->height(), c.height);
            EXPECT_LE(w->width(), c.width) << "the label's text is wider than its place";
            // For Label1, with a table width of 68, the label must be wider than 68 * 3 / 4 = 51
            // and no wider than 68.
            EXPECT_GT(w->width(), c.width * 3 / 4) << "the label's text is much narrower than its place";
        } else {
            EXPECT_EQ(w->size(), QSize(c.width, c.height));
        }
        EXPECT_EQ(textOf(w), QString::fromLatin1(c.text));
        EXPECT_EQ(w->isEnabled(), c.enabled);
        if (c.checked >= 0) {
            // Only rows with checked >= 0 reach this cast, and in the table those are the check
            // boxes, so the cast does not yield null.
            EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->isChecked(), c.checked == 1);
        }
        if (auto* edit = qobject_cast<ui::TLabeledEdit*>(w)) {
            // Every labeled edit starts empty and editable.
            EXPECT_TRUE(edit->text().isEmpty());
            EXPECT_FALSE(edit->editor()->isReadOnly());
        }
    }
}

TEST_F(MainWindowLayoutTest, MembersAreTheNamedControls) {
    // Timer1 is not a widget, so the lookup goes through QObject for every entry. The test checks
    // that each member pointer is the child carrying that name.
    const std::map<QString, QObject*> members = {{"Timer1", form.Timer1},
                                                 {"BitBtn1", form.BitBtn1},
                                                 {"BitBtn2", form.BitBtn2},
                                                 {"TrackBar1", form.TrackBar1},
                                                 {"BitBtn3", form.BitBtn3},
                                                 {"PerformanceGraph1", form.PerformanceGraph1},
                                                 {"PerformanceGraph2", form.PerformanceGraph2},
                                                 {"PerformanceGraph3", form.PerformanceGraph3},
                                                 {"LabeledEdit7", form.LabeledEdit7},
                                                 {"LabeledEdit11", form.LabeledEdit11},
                                                 {"ProgressBar3", form.ProgressBar3},
                                                 {"CheckBox1", form.CheckBox1},
                                                 {"RadioGroup2", form.RadioGroup2},
                                                 {"Button1", form.Button1}};
    for (const auto& [name, member] : members) {
        EXPECT_EQ(form.findChild<QObject*>(name), member) << name.toStdString();
    }
}

TEST_F(MainWindowLayoutTest, EditLabelsSitSixteenPixelsAboveTheirEdits) {
    for (const Control& c : Controls) {
        auto* edit = form.findChild<ui::TLabeledEdit*>(QString::fromLatin1(c.name));
        if (edit == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.name);
        EXPECT_EQ(edit->EditLabel->parentWidget(), &form);
        // LabeledEdit1 sits at (8, 240), so its label is expected at (8, 224) and must also be a
        // direct child of the form.
        EXPECT_EQ(edit->EditLabel->pos(), QPoint(c.left, c.top - 16));
        EXPECT_EQ(edit->EditLabel->height(), 13);
    }
}

// Every label shows its whole text in the font really used, and no two labels overlap.
TEST_F(MainWindowLayoutTest, LabelsFitTheirTextAndDoNotOverlap) {
    // The notice of ticks left out, with the widest text a long run gives it.
    for (int tick = 0; tick < 100000; ++tick) {
        form.tickLeftOut(platform::CountersShared);
    }
    const QList<QLabel*> labels = form.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 15);  // the window's fourteen and the notice
    for (QLabel* label : labels) {
        SCOPED_TRACE(label->text().toStdString());
        const QFontMetrics metrics(label->font());
        // The width must cover the text's horizontal advance in the label's own font. The height
        // may be one pixel less than ascent plus descent.
        EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
        EXPECT_GE(label->height(), metrics.ascent() + metrics.descent() - 1);
        for (QLabel* other : labels) {
            if (other != label) {
                // Each pair is checked from both sides, so an overlap is reported under both
                // labels' texts.
                EXPECT_FALSE(label->geometry().intersects(other->geometry())) << other->text().toStdString();
            }
        }
    }
}

TEST_F(MainWindowLayoutTest, WindowSettings) {
    EXPECT_EQ(form.windowTitle(), QString::fromLatin1("KORVALENT Intel RazeVI 0 https://kvt.example.org/"));
    // This is the client size. The outer size checked next is 8 pixels wider and 34 taller, which
    // is the frame and title bar.
    EXPECT_EQ(form.size(), QSize(567, 338));
    EXPECT_EQ(form.outerWidth(), 575);
    EXPECT_EQ(form.outerHeight(), 372);
    // Equal minimum and maximum sizes fix the window's size.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the user cannot resize it";
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    // The window background is painted in the button colour.
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    EXPECT_EQ(form.font().family(), QString::fromLatin1("MS Sans Serif"));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.Label3->font().pixelSize(), 11);
    // QFontInfo gives the face actually resolved on this system, whereas font().family() only
    // gives the family that was asked for.
    EXPECT_EQ(QFontInfo(form.font()).family(), QString::fromLatin1("Liberation Sans Narrow"))
        << "the face the labels' places are made for (the package depends on fonts-liberation)";
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_TRUE(form.windowIcon().availableSizes().contains(QSize(32, 32)));
    const QImage icon = ui::applicationIconImage();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    // A colour count of 16 means the icon is an indexed image with a 16-entry colour table.
    EXPECT_EQ(icon.colorCount(), 16);
}

TEST_F(MainWindowLayoutTest, ControlSettings) {
    EXPECT_FALSE(form.Timer1->enabled());
    EXPECT_EQ(form.Timer1->interval(), 1000);
    EXPECT_EQ(form.TrackBar1->orientation(), Qt::Horizontal);
    EXPECT_EQ(form.TrackBar1->minimum(), 1);
    EXPECT_EQ(form.TrackBar1->maximum(), 10);
    EXPECT_EQ(form.TrackBar1->value(), 10);
    EXPECT_EQ(form.TrackBar1->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(form.TrackBar1->tickInterval(), 1);
    for (QProgressBar* bar : {form.ProgressBar1, form.ProgressBar2, form.ProgressBar3}) {
        EXPECT_EQ(bar->orientation(), Qt::Vertical);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(bar->isTextVisible());
        EXPECT_FALSE(bar->invertedAppearance()) << "fills from the bottom";
    }
    for (ui::TPerformanceGraph* graph :
         {form.PerformanceGraph1, form.PerformanceGraph2, form.PerformanceGraph3}) {
        EXPECT_EQ(graph->Kind(), ui::pgBar);
        EXPECT_EQ(graph->GridSize(), 10);
        EXPECT_EQ(graph->StepSize(), 1);
        EXPECT_EQ(graph->Gradient(), 100);
        // A scale of 0 is what an empty graph reports.
        EXPECT_EQ(graph->scale(), 0) << "an empty grid";
    }
    ASSERT_EQ(form.RadioGroup2->items().size(), 2u);
    EXPECT_EQ(form.RadioGroup2->itemIndex(), 0);
    for (QRadioButton* item : form.RadioGroup2->items()) {
        EXPECT_EQ(item->text(), QString::fromLatin1(" "));
        // Both rect() and the item's geometry are in the group's own coordinates, so the radio
        // items must be children placed inside the group's frame.
        EXPECT_TRUE(form.RadioGroup2->rect().contains(item->geometry())) << "inside its frame";
    }
    EXPECT_TRUE(form.RadioGroup1->items().empty());
    EXPECT_EQ(form.RadioGroup1->itemIndex(), -1);
    // CheckBox3 and CheckBox4 are children of the form, as the placement test requires, but they
    // lie within RadioGroup1's rectangle. RadioGroup1 itself has no items and no selection (-1).
    EXPECT_TRUE(form.RadioGroup1->geometry().contains(form.CheckBox3->geometry()));
    EXPECT_TRUE(form.RadioGroup1->geometry().contains(form.CheckBox4->geometry()));
    EXPECT_FALSE(form.BitBtn1->icon().isNull());
    EXPECT_FALSE(form.BitBtn2->icon().isNull());
    EXPECT_FALSE(form.BitBtn3->icon().isNull());
}

// The controls that take the focus, in the order Tab visits them: the table's order, less the progress
// bars (they never take the focus) and RadioGroup1 (no items to focus).
TEST_F(MainWindowLayoutTest, TabOrderFollowsTheTable) {
    std::vector<const Control*> byTab;
    for (const Control& c : Controls) {
        if (c.tab >= 0) {
            byTab.push_back(&c);
        }
    }
    // The tab values are unique, so it does not matter that std::sort is not stable.
    std::sort(byTab.begin(), byTab.end(), [](const Control* a, const Control* b) { return a->tab < b->tab; });
    ASSERT_EQ(byTab.size(), 26u);
    std::vector<QString> expected;
    for (const Control* c : byTab) {
        const QString name = QString::fromLatin1(c->name);
        // Removing the three progress bars and RadioGroup1 from the 26 entries leaves 22 expected
        // names.
        if (!name.startsWith("ProgressBar") && name != "RadioGroup1") {
            expected.push_back(name);
        }
    }

    std::vector<QString> visited;
    // The walk starts at BitBtn1, which has tab value 0, so the visited list lines up with the
    // sorted table from its first entry.
    QWidget* w = form.BitBtn1;
    do {
        // Only widgets that accept Tab focus and would be visible on the form count as stops.
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisibleTo(&form)) {
            // A focusable widget inside a composite control, such as one of RadioGroup2's radio
            // buttons, is recorded under its parent's name.
            QWidget* control = w->parentWidget() == &form ? w : w->parentWidget();
            // Consecutive stops in the same control collapse into one entry, so RadioGroup2's two
            // items count once.
            if (visited.empty() || visited.back() != control->objectName()) {
                visited.push_back(control->objectName());
            }
        }
        w = w->nextInFocusChain();
    } while (w != form.BitBtn1 && w != nullptr);
    EXPECT_EQ(visited, expected);

    for (QProgressBar* bar : {form.ProgressBar1, form.ProgressBar2, form.ProgressBar3}) {
        EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);
    }
}

}  // namespace
