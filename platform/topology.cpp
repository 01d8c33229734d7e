/*
 * Reads each processor's package, core and thread from the kernel's topology files, one small file
 * at a time, and orders the places. Ordering groups the threads of a core together and puts
 * unknown places last. placesByProcessor turns any such list back into a table indexed by
 * processor number for lookups. Unreadable or non-numeric files leave a place unknown rather than
 * failing.
 */
#include "platform/topology.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <tuple>

#include "platform/processor_list.h"

namespace platform {
namespace {

// The first line of a small file of the kernel's; empty when it cannot be read.
std::string firstLine(const std::string& path) {
    // A missing file leaves the stream failed and the line empty.
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// A whole non-negative number; -1 for anything else (the kernel writes -1 where it does not know).
int wholeNumber(const std::string& text) {
    int value = -1;
    // Text after the digits turns into -1: "12" gives 12, but "12a", "" and "-1" all give -1.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}

}  // namespace

// An unknown place sorts on its processor number alone. Its package, core and thread count as 0,
// so processors 7 and 3, both unknown, come last as 3 then 7.
void orderPlaces(std::vector<ProcessorPlace>& places) {
    std::sort(places.begin(), places.end(), [](const ProcessorPlace& a, const ProcessorPlace& b) {
        return std::make_tuple(!a.known(), a.known() ? a.package : 0, a.known() ? a.core : 0,
                               a.known() ? a.thread : 0, a.processor) <
               std::make_tuple(!b.known(), b.known() ? b.package : 0, b.known() ? b.core : 0,
                               b.known() ? b.thread : 0, b.processor);
    });
}

std::vector<ProcessorPlace> readProcessorTopology(const std::string& cpuFolder, int count) {
    std::vector<ProcessorPlace> places;
    for (int processor = 0; processor < count; ++processor) {
        const std::string folder = cpuFolder + "/cpu" + std::to_string(processor) + "/topology/";
        ProcessorPlace place;
        place.processor = processor;
        place.package = wholeNumber(firstLine(folder + "physical_package_id"));
        place.core = wholeNumber(firstLine(folder + "core_id"));
        std::string siblings = firstLine(folder + "thread_siblings_list");
        if (siblings.empty()) {
            siblings = firstLine(folder + "core_cpus_list");
        }
        // The thread is this processor's position in its core's sibling list: for "2,6", processor
        // 6 is thread 1.
        const std::vector<int> threads = readProcessorList(siblings).processors;
        const auto self = std::find(threads.begin(), threads.end(), processor);
        // A core whose threads the kernel does not list (or lists without this one) has this one alone.
        place.thread = self != threads.end() ? static_cast<int>(std::distance(threads.begin(), self)) : 0;
        // All three fields become -1 together, so an unknown place never keeps a thread number.
        if (!place.known()) {
            place.package = place.core = place.thread = -1;
        }
        places.push_back(place);
    }
    orderPlaces(places);
    return places;
}

// A later place with the same number replaces an earlier one. Negative numbers are skipped.
std::vector<ProcessorPlace> placesByProcessor(const std::vector<ProcessorPlace>& places) {
    std::vector<ProcessorPlace> byNumber;
    for (const ProcessorPlace& place : places) {
        if (place.processor < 0) {
            continue;
        }
        const auto at = static_cast<std::size_t>(place.processor);
        if (byNumber.size() <= at) {
            const std::size_t from = byNumber.size();
            byNumber.resize(at + 1);
            // Each gap gets its own number, so places for 0 and 3 give four entries, with 1 and 2
            // unknown.
            for (std::size_t n = from; n < byNumber.size(); ++n) {
                byNumber[n].processor = static_cast<int>(n);
            }
        }
        byNumber[at] = place;
    }
    return byNumber;
}

}  // namespace platform
