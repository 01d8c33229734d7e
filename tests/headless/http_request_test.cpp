// The request heads the exporter accepts, and where it stops reading: each case is a buffer as a client
// could leave it, and what the reader makes of it.
#include "headless/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using headless::HeadState;

// The first bound is on the request line and the second on the whole head. The request line is
// counted without its line end: a line of 5 + 18 + 9 = 32 bytes is accepted, and one more byte
// gives LineTooLong. Header lines fall only under the second bound, as the cases below show.
constexpr headless::HeadBounds Small{32, 64};

// The expected length is read only for Complete cases; the other states leave it at zero.
struct Case {
    const char* name;
    std::string buffer;
    HeadState state;
    std::size_t length = 0;  // checked when complete
};

// The length counts everything up to and including the empty line that ends the head, leading
// empty lines too: "\r\n\n" (3) + "GET / HTTP/1.1\r\n" (16) + "\r\n" (2) gives 21. With bare line
// feeds, 22 + 8 + 1 gives 31.
TEST(RequestHead, StatesAndLengths) {
    // This head is 23 + 9 + 2 = 34 bytes; in the second case the bytes after it are not counted.
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // The bounds are passed both on an ended head and on a still-coming one, so a client gains
    // nothing by never sending the end. Seventy bare line feeds fill the head bound although none
    // of them is a request line.
    const Case cases[] = {
        {"whole", get, HeadState::Complete, get.size()},
        {"a second request behind it is left", get + "GET /", HeadState::Complete, get.size()},
        {"bare line feeds", "GET /metrics HTTP/1.1\nHost: x\n\n", HeadState::Complete, 31},
        {"empty lines before it are taken with it", "\r\n\nGET / HTTP/1.1\r\n\r\n", HeadState::Complete, 21},
        {"no header at all", "GET / HTTP/1.0\r\n\r\n", HeadState::Complete, 18},
        {"nothing yet", "", HeadState::Incomplete},
        {"half a line", "GET /met", HeadState::Incomplete},
        {"headers not yet ended", "GET / HTTP/1.1\r\nHost: x\r\n", HeadState::Incomplete},
        {"a line at the bound", "GET /" + std::string(18, 'a') + " HTTP/1.1\r\n\r\n", HeadState::Complete,
         36},
        {"a line past the bound, ended", "GET /" + std::string(19, 'a') + " HTTP/1.1\r\n\r\n",
         HeadState::LineTooLong},
        {"a line past the bound, still coming", std::string(33, 'G'), HeadState::LineTooLong},
        {"headers past the bound, ended", "GET / HTTP/1.1\r\nA: " + std::string(50, 'b') + "\r\n\r\n",
         HeadState::HeadTooLarge},
        {"headers past the bound, still coming", "GET / HTTP/1.1\r\nA: " + std::string(60, 'b'),
         HeadState::HeadTooLarge},
        {"many empty lines are no way round the bound", std::string(70, '\n'), HeadState::HeadTooLarge},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", HeadState::OtherVersion},
        {"HTTP/0.9", "GET /\r\n\r\n", HeadState::Malformed},
        {"lower-case version", "GET / http/1.1\r\n\r\n", HeadState::Malformed},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", HeadState::Malformed},
        {"a space in the target", "GET /a b HTTP/1.1\r\n\r\n", HeadState::Malformed},
        {"a control character in the target", "GET /\x01 HTTP/1.1\r\n\r\n", HeadState::Malformed},
        {"not a method", "G(T / HTTP/1.1\r\n\r\n", HeadState::Malformed},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadState::Malformed},
        {"a folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadState::Malformed},
        {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HeadState::Malformed},
        {"a bare CR in a value", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", HeadState::Malformed},
        {"a length that is not a number", "GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
         HeadState::Malformed},
        {"an empty length", "GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", HeadState::Malformed},
    };
    // Each case is read on its own, with the Small bounds.
    for (const Case& c : cases) {
        const headless::HeadReading reading = headless::readRequestHead(c.buffer, Small);
        EXPECT_EQ(reading.state, c.state) << c.name;
        // The length of a refused or unfinished head has no meaning, so it is compared only on
        // success.
        if (c.state == HeadState::Complete) {
            EXPECT_EQ(reading.length, c.length) << c.name;
        }
    }
}

// These cases use the default bounds, so their longer header lines are not cut off by the Small
// bounds above.
TEST(RequestHead, WhatTheAnswerDependsOn) {
    const headless::HeadBounds bounds;
    struct Expect {
        const char* buffer;
        const char* method;
        const char* path;
        const char* accept;
        bool close;
        bool body;
    };
    // The query is dropped from the path. Accept headers are matched whatever their case, trimmed,
    // and joined with ", ". A close token anywhere in a Connection list counts, in any case, but
    // "closed" does not. HTTP/1.0 closes without being asked. A nonzero Content-Length or any
    // Transfer-Encoding marks a body.
    const Expect cases[] = {
        {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "GET", "/metrics", "", false, false},
        {"HEAD /metrics HTTP/1.0\r\n\r\n", "HEAD", "/metrics", "", true, false},
        {"GET /metrics HTTP/1.1\r\naccept: a/b\r\nAccept:  c/d \r\n\r\n", "GET", "/metrics", "a/b, c/d",
         false, false},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", "GET", "/", "", true, false},
        {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", "GET", "/", "", false, false},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "POST", "/metrics", "", false, false},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "POST", "/metrics", "", false, true},
        {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "GET", "/metrics", "", false, true},
        // Range is not among the headers the answer depends on: the whole text is sent.
        {"GET /metrics HTTP/1.1\r\nRange: bytes=0-,0-,0-\r\n\r\n", "GET", "/metrics", "", false, false},
    };
    for (const Expect& c : cases) {
        const headless::HeadReading reading = headless::readRequestHead(c.buffer, bounds);
        // Every case here must be a whole head; if one is not, the checks of its fields would be
        // meaningless, so the test stops there.
        ASSERT_EQ(reading.state, HeadState::Complete) << c.buffer;
        EXPECT_EQ(reading.request.method, c.method) << c.buffer;
        EXPECT_EQ(reading.request.path, c.path) << c.buffer;
        EXPECT_EQ(reading.request.accept, c.accept) << c.buffer;
        EXPECT_EQ(reading.request.close, c.close) << c.buffer;
        EXPECT_EQ(reading.request.body, c.body) << c.buffer;
    }
}

// Extra header text goes after Content-Length and before Connection: close. The close flag alone
// decides whether that line is written.
TEST(RequestHead, AnswerHeads) {
    EXPECT_EQ(headless::answerHead(200, "text/plain", 12, false),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n");
    EXPECT_EQ(headless::answerHead(405, "text/plain", 0, true, "Allow: GET, HEAD\r\n"),
              "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
              "Allow: GET, HEAD\r\nConnection: close\r\n\r\n");
}

}  // namespace
