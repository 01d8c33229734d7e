// Lists of processors in the kernel's form ("0-3,8"), as --cpus and the topology files give them.
#include "platform/processor_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The processors come back sorted with duplicates dropped, as "8,0-2" and "2,2,1-2" show, and a
// trailing newline is allowed; 8191 is the highest number accepted, and a number too long for any
// integer is reported as going beyond it rather than as unreadable.
TEST(ProcessorList, NumbersAndRangesOrAWordOnWhatIsWrong) {
    struct Case {
        const char* text;
        std::vector<int> processors;
        const char* mistake;
    } cases[] = {
        {"0", {0}, ""},
        {"0-3,8", {0, 1, 2, 3, 8}, ""},
        {"8,0-2", {0, 1, 2, 8}, ""},
        {"2,2,1-2", {1, 2}, ""},
        {"5-5", {5}, ""},
        {"0,4\n", {0, 4}, ""},  // as the kernel's files end
        {"8191", {8191}, ""},
        {"", {}, "the list is empty"},
        {"\n", {}, "the list is empty"},
        {"a", {}, "'a' is neither a processor number nor a range such as 0-3"},
        {"-1", {}, "'-1' is neither a processor number nor a range such as 0-3"},
        {"1-", {}, "'1-' is neither a processor number nor a range such as 0-3"},
        {"1-2-3", {}, "'1-2-3' is neither a processor number nor a range such as 0-3"},
        {"0 1", {}, "'0 1' is neither a processor number nor a range such as 0-3"},
        {"+1", {}, "'+1' is neither a processor number nor a range such as 0-3"},
        {"0x2", {}, "'0x2' is neither a processor number nor a range such as 0-3"},
        {"1,", {}, "a comma has no processor beside it"},
        {",1", {}, "a comma has no processor beside it"},
        {"1,,2", {}, "a comma has no processor beside it"},
        {"3-1", {}, "the range '3-1' runs backwards"},
        {"8192", {}, "'8192' goes beyond processor 8191, the most a machine can have"},
        {"0-99999999999999999999",
         {},
         "'0-99999999999999999999' goes beyond processor 8191, the most a machine can have"},
    };
    // On every mistake the processor list is empty, and on success the mistake is an empty string.
    for (const Case& c : cases) {
        // SCOPED_TRACE names the text in any failure below.
        SCOPED_TRACE(c.text);
        // readProcessorList returns a value, not an optional: a fault is told in words in mistake.
        const platform::ProcessorList list = platform::readProcessorList(c.text);
        EXPECT_EQ(list.processors, c.processors);
        EXPECT_EQ(list.mistake, c.mistake);
    }
}

}  // namespace
