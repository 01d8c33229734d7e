/*
 * Reads one HTTP request head from the start of a buffer and writes the heads of answers.
 * readRequestHead skips empty lines, bounds and splits the request line through readRequestLine,
 * then takes header lines through readHeader until the empty line that ends the head. While no
 * newline has come it reports Incomplete, so a caller appends bytes and reads again from the
 * buffer's start. Only Accept, Connection, Content-Length and Transfer-Encoding change the
 * RequestHead; other headers are checked for form and passed over.
 */
#include "headless/http_request.h"

#include <algorithm>
#include <charconv>

namespace headless {
namespace {

// Letters, digits and the fifteen listed marks are token characters; a space, a colon and any byte
// above 0x7e are not.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty method or header name is not a token.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// A field value: visible characters, spaces and tabs; no control character (a bare CR included).
bool isFieldValue(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // The cast makes bytes from 0x80 up (negative as a signed char) count as visible.
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

// Only spaces and tabs are stripped: " a b\t" gives "a b", and an all-blank value gives an empty
// view.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// ASCII-only folding: adding 32 turns 'A'..'Z' into 'a'..'z'; every other byte must match as it
// is.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// True when a comma-separated list of tokens names `token`.
bool namesToken(std::string_view list, std::string_view token) {
    // "keep-alive, Close" splits into "keep-alive" and " Close", and the trimmed "Close" matches
    // "close"; empty pieces from ",," never match a non-empty token.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (equalNoCase(trimmed(list.substr(0, comma)), token)) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return false;
}

// One line without its end (LF, or CRLF); npos when the buffer holds no whole line yet.
std::size_t lineEnd(std::string_view buffer, std::size_t from) {
    return buffer.find('\n', from);
}

// A CR is dropped only as the last byte before the LF; a CR anywhere else stays in the line and
// fails the header checks.
std::string_view lineAt(std::string_view buffer, std::size_t from, std::size_t end) {
    std::string_view line = buffer.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Exactly two spaces are required: "GET /metrics?x=1 HTTP/1.1" gives method "GET", target
// "/metrics?x=1" and the version; a missing or third space is Malformed.
bool readRequestLine(std::string_view line, RequestHead& request, HeadState& failure) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        failure = HeadState::Malformed;
        return false;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    const bool visible = std::all_of(target.begin(), target.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
    if (!isToken(method) || target.empty() || !visible) {
        failure = HeadState::Malformed;
        return false;
    }
    if (version == "HTTP/1.1") {
        request.http11 = true;
    } else if (version == "HTTP/1.0") {
        // HTTP/1.0 gets one answer per connection.
        request.http11 = false;
        request.close = true;
    } else {
        // "HTTP/2.0" starts with "HTTP/" and gives OtherVersion (505); any other text is Malformed
        // (400).
        failure = version.substr(0, 5) == "HTTP/" ? HeadState::OtherVersion : HeadState::Malformed;
        return false;
    }
    request.method = method;
    // With no '?', find gives npos and the whole target is kept: "/metrics?x=1" becomes
    // "/metrics".
    request.path = target.substr(0, target.find('?'));
    return true;
}

// False makes the whole head Malformed.
bool readHeader(std::string_view line, RequestHead& request) {
    const std::size_t colon = line.find(':');
    // No space before the colon and no folded line: readers that disagree there disagree on the request.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!isFieldValue(value)) {
        return false;
    }
    if (equalNoCase(name, "Accept")) {
        if (!request.accept.empty()) {
            request.accept += ", ";
        }
        request.accept += value;
    } else if (equalNoCase(name, "Connection")) {
        // Close only ever turns on: once set by HTTP/1.0 or an earlier header, a later Connection
        // header cannot clear it.
        request.close = request.close || namesToken(value, "close");
    } else if (equalNoCase(name, "Content-Length")) {
        unsigned long long length = 0;
        // from_chars takes digits only, so "+5", " 5" or "5x" fail, and a value beyond unsigned
        // long long fails as out of range.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (value.empty() || error != std::errc{} || end != value.data() + value.size()) {
            return false;
        }
        // A length of 0 leaves `body` as it was; any positive length marks a body.
        request.body = request.body || length > 0;
    } else if (equalNoCase(name, "Transfer-Encoding")) {
        // Any Transfer-Encoding value counts as a body.
        request.body = true;
    }
    return true;
}

}  // namespace

HeadReading readRequestHead(std::string_view buffer, const HeadBounds& bounds) {
    HeadReading reading;
    std::size_t at = 0;
    // Empty lines before the request line.
    while (at < buffer.size() &&
           (buffer[at] == '\n' || (buffer[at] == '\r' && at + 1 < buffer.size() && buffer[at + 1] == '\n'))) {
        at += buffer[at] == '\r' ? 2 : 1;
    }
    const std::size_t lineStart = at;
    const std::size_t requestLineEnd = lineEnd(buffer, at);
    // The bound is on the line without its end.
    std::size_t lineLength =
        (requestLineEnd == std::string_view::npos ? buffer.size() : requestLineEnd) - lineStart;
    if (lineLength > 0 && buffer[lineStart + lineLength - 1] == '\r') {
        --lineLength;
    }
    if (lineLength > bounds.line) {
        reading.state = HeadState::LineTooLong;
        return reading;
    }
    if (requestLineEnd == std::string_view::npos) {
        // Incomplete only while the buffer is within the head bound; past it, more bytes cannot
        // help.
        reading.state = buffer.size() > bounds.head ? HeadState::HeadTooLarge : HeadState::Incomplete;
        return reading;
    }
    // Preset so that each failing path in readRequestLine leaves a state.
    HeadState failure = HeadState::Malformed;
    if (!readRequestLine(lineAt(buffer, lineStart, requestLineEnd), reading.request, failure)) {
        reading.state = failure;
        return reading;
    }
    at = requestLineEnd + 1;
    for (;;) {
        const std::size_t end = lineEnd(buffer, at);
        if (end == std::string_view::npos) {
            reading.state = buffer.size() > bounds.head ? HeadState::HeadTooLarge : HeadState::Incomplete;
            return reading;
        }
        // end + 1 counts from the buffer's start, skipped empty lines included: with a bound of
        // 16384, an LF at index 16384 gives 16385 and HeadTooLarge.
        if (end + 1 > bounds.head) {
            reading.state = HeadState::HeadTooLarge;
            return reading;
        }
        const std::string_view line = lineAt(buffer, at, end);
        at = end + 1;
        // The empty line closes the head, and `length` takes it in, so the caller can erase
        // exactly that many bytes.
        if (line.empty()) {
            reading.state = HeadState::Complete;
            reading.length = at;
            return reading;
        }
        if (!readHeader(line, reading.request)) {
            reading.state = HeadState::Malformed;
            return reading;
        }
    }
}

// Any status not listed here gets "Error".
const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

// Always writes HTTP/1.1; each line of `extraHeaders` must already end in CRLF, as it is appended
// unchanged.
std::string answerHead(int status, std::string_view contentType, std::size_t contentLength, bool close,
                       std::string_view extraHeaders) {
    std::string head;
    head.reserve(160 + extraHeaders.size());
    head += "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += reasonPhrase(status);
    head += "\r\nContent-Type: ";
    head += contentType;
    head += "\r\nContent-Length: ";
    head += std::to_string(contentLength);
    head += "\r\n";
    head += extraHeaders;
    if (close) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace headless
