/*
 * Reads one HTTP request from a connection, records it, asks the handler for a reply and writes
 * that reply out. Answer does all of this and runs as the callback of server_, while a test may
 * call Requests from another thread; mutex_ guards the list they share. A connection that fails or
 * falls silent before its request is complete is dropped without a record or a reply.
 */
#include "LoopbackHttp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qvt::vtk::test {

namespace {

// 1 MiB. The size is tested before each read, so the data can pass it by up to 4095 bytes.
constexpr size_t kMaxRequest = 1u << 20;

bool SendText(int connection, const std::string& text) {
    return SendAll(connection, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values, so each character goes in as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : handler_(std::move(handler)),
      server_([this](int connection, const std::atomic<bool>& stopping) {
          Answer(connection, stopping);
      }) {}

LoopbackHttpServer::~LoopbackHttpServer() = default;

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<HttpRequest> LoopbackHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::Answer(int connection, const std::atomic<bool>& stopping) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t bodyLength = 0;
    while (data.size() < kMaxRequest) {
        pollfd waiting{connection, POLLIN, 0};
        // The 5 seconds apply to each wait for more data, not to the request as a whole.
        if (poll(&waiting, 1, 5000) <= 0) return;
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd == std::string::npos) continue;
            const std::string lower = Lower(data.substr(0, headerEnd));
            const size_t field = lower.find("\r\ncontent-length:");
            // 17 is the length of "\r\ncontent-length:". The leading line break ties the match to
            // the start of a header line, and stoul skips the blank before the number.
            if (field != std::string::npos) bodyLength = std::stoul(lower.substr(field + 17));
        }
        // With the header ending at 40 and a body of 5 bytes, 40 + 4 + 5 = 49 bytes complete the
        // request. Without a Content-Length the blank line completes it.
        if (data.size() >= headerEnd + 4 + bodyLength) break;
    }
    if (headerEnd == std::string::npos) return;
    HttpRequest request;
    const std::string head = data.substr(0, headerEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so 6 - 3 - 1 = 2 characters from 4 on give
    // "/a".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        size_t end = head.find("\r\n", position);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(position, end - position);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // A value of blanks only becomes empty, as the search then returns npos and everything
            // is erased.
            value.erase(0, value.find_first_not_of(' '));
            // A repeated header keeps its last value.
            request.headers[Lower(line.substr(0, colon))] = value;
        }
        position = end + 2;
    }
    request.body.assign(data.begin() + static_cast<long>(headerEnd + 4), data.end());
    {
        // Recorded before the handler runs, and the lock is released by then, so a handler may
        // call Requests itself.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\n";
    if (!reply.withoutLength) {
        answer += "Content-Length: " + std::to_string(reply.announced.value_or(reply.body.size())) +
                  "\r\n";
    }
    answer += "Connection: close\r\n";
    for (const std::string& header : reply.headers) answer += header + "\r\n";
    answer += "\r\n";
    if (reply.pace.count() == 0) {
        answer.append(reply.body.begin(), reply.body.end());
        SendText(connection, answer);
        return;
    }
    if (!SendText(connection, answer)) return;
    for (const unsigned char& byte : reply.body) {
        // Looking at `stopping` before each byte lets a stopping server leave a long, slow body
        // early.
        if (stopping || !SendAll(connection, {&byte, 1})) return;
        std::this_thread::sleep_for(reply.pace);
    }
}

}  // namespace qvt::vtk::test
