#include "platform/processor_list.h"

#include <algorithm>
#include <charconv>

namespace platform {
namespace {

// A part of the list as a message quotes it. Built by appending: GCC 12 warns (-Wrestrict, wrongly) on a
// literal added to a string made from the view.
std::string quoted(std::string_view part) {
    std::string text(1, '\'');
    text.append(part);
    text += '\'';
    return text;
}

// A processor number at the start of `text`, moving past it; -1 when there is none. Beyond the limit it
// gives MaxProcessorNumber + 1.
int number(std::string_view& text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return -1;
    }
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (error == std::errc::result_out_of_range || value > MaxProcessorNumber) {
        return MaxProcessorNumber + 1;
    }
    return static_cast<int>(value);
}

}  // namespace

ProcessorList readProcessorList(std::string_view text) {
    ProcessorList list;
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        list.mistake = "the list is empty";
        return list;
    }
    for (;;) {
        const std::string_view part = text.substr(0, text.find(','));
        if (part.empty()) {
            list.processors.clear();
            list.mistake = "a comma has no processor beside it";
            return list;
        }
        std::string_view rest = part;
        const int low = number(rest);
        int high = low;
        if (low >= 0 && !rest.empty() && rest.front() == '-') {
            rest.remove_prefix(1);
            high = number(rest);
        }
        if (low < 0 || high < 0 || !rest.empty()) {
            list.processors.clear();
            list.mistake = quoted(part) + " is not a number or a range";
            return list;
        }
        if (high > MaxProcessorNumber) {
            list.processors.clear();
            list.mistake = quoted(part) + " goes beyond processor " + std::to_string(MaxProcessorNumber) +
                           ", the most a machine can have";
            return list;
        }
        if (high < low) {
            list.processors.clear();
            list.mistake = "the range " + quoted(part) + " runs backwards";
            return list;
        }
        for (int processor = low; processor <= high; ++processor) {
            list.processors.push_back(processor);
        }
        if (part.size() == text.size()) {
            break;
        }
        text.remove_prefix(part.size() + 1);
    }
    std::sort(list.processors.begin(), list.processors.end());
    list.processors.erase(std::unique(list.processors.begin(), list.processors.end()), list.processors.end());
    return list;
}

}  // namespace platform
