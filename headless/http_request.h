// The little of HTTP/1.1 that /metrics needs, read from a connection's buffer: one request head at a time
// (pipelined ones follow in the same buffer), within fixed bounds, strictly enough that no two readers can
// disagree on where a request ends. A request with a body is answered and its connection closed, so that a
// body is never taken for the next request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace headless {

struct HeadBounds {
    std::size_t line = 8 * 1024;   // the request line
    std::size_t head = 16 * 1024;  // the request line and every header together
};

enum class HeadState {
    Incomplete,    // more bytes are needed, and the bounds still allow them
    Complete,      // `request` holds the head, `length` bytes long
    Malformed,     // 400: not a request line or header a strict reader accepts
    LineTooLong,   // 414
    HeadTooLarge,  // 431
    OtherVersion,  // 505: not HTTP/1.0 or 1.1
};

struct RequestHead {
    std::string method;
    std::string path;    // the target without its query
    std::string accept;  // every Accept header, joined by ", "
    bool http11 = true;
    bool close = false;  // the client asked to close after this answer (or spoke HTTP/1.0)
    bool body = false;   // a Content-Length above 0 or a Transfer-Encoding
};

struct HeadReading {
    HeadState state = HeadState::Incomplete;
    std::size_t length = 0;  // bytes of the buffer the head took, with its closing empty line
    RequestHead request;
};

// Reads the request head at the start of `buffer`. Empty lines before a request line are skipped (and
// counted in `length`), as clients may send one after a body.
HeadReading readRequestHead(std::string_view buffer, const HeadBounds& bounds);

// The status line and headers of an answer whose body is `contentLength` bytes.
std::string answerHead(int status, std::string_view contentType, std::size_t contentLength, bool close,
                       std::string_view extraHeaders = {});

const char* reasonPhrase(int status);

}  // namespace headless
