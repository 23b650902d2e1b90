#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace qvt::vtk::test {

namespace {

constexpr size_t kMaxRequest = 1u << 20;

bool SendAll(int socket, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A socket listening on 127.0.0.1 at a port the system picks, and that port.
std::pair<int, uint16_t> ListenOnLoopback() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("no socket for the loopback server");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    auto* name = reinterpret_cast<sockaddr*>(&address);
    const bool listening = bind(listener, name, size) == 0 && listen(listener, SOMAXCONN) == 0 &&
                           getsockname(listener, name, &size) == 0;
    if (!listening) {
        close(listener);
        throw std::runtime_error("the loopback server cannot listen");
    }
    return {listener, ntohs(address.sin_port)};
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    std::tie(listener_, port_) = ListenOnLoopback();
    thread_ = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> LoopbackHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::Serve() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Answer(connection);
        close(connection);
    }
}

void LoopbackHttpServer::Answer(int connection) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t bodyLength = 0;
    while (data.size() < kMaxRequest) {
        pollfd waiting{connection, POLLIN, 0};
        if (poll(&waiting, 1, 5000) <= 0) return;
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd == std::string::npos) continue;
            const std::string lower = Lower(data.substr(0, headerEnd));
            const size_t field = lower.find("\r\ncontent-length:");
            if (field != std::string::npos) bodyLength = std::stoul(lower.substr(field + 17));
        }
        if (data.size() >= headerEnd + 4 + bodyLength) break;
    }
    if (headerEnd == std::string::npos) return;
    HttpRequest request;
    const std::string head = data.substr(0, headerEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        size_t end = head.find("\r\n", position);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(position, end - position);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[Lower(line.substr(0, colon))] = value;
        }
        position = end + 2;
    }
    request.body.assign(data.begin() + static_cast<long>(headerEnd + 4), data.end());
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) +
                         " Answer\r\nContent-Length: " + std::to_string(reply.body.size()) +
                         "\r\nConnection: close\r\n";
    for (const std::string& header : reply.headers) answer += header + "\r\n";
    answer += "\r\n";
    answer.append(reply.body.begin(), reply.body.end());
    SendAll(connection, answer);
}

}  // namespace qvt::vtk::test
