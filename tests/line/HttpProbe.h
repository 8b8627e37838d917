// A bare HTTP/1.1 client over a socket: sends the request line exactly as given (no path
// clean-up of its own), so the server's handling of hostile paths is what is tested.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace probe {

struct Reply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

inline Reply Raw(int port, const std::string& request) {
    Reply reply;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return reply;
    }
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string all;
    char buffer[16384];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<size_t>(n));
    close(fd);
    const size_t split = all.find("\r\n\r\n");
    reply.head = all.substr(0, split);
    if (split != std::string::npos) reply.body = all.substr(split + 4);
    if (all.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = std::stoi(all.substr(9, 3));
    return reply;
}

inline Reply Get(int port, const std::string& target, const std::string& headers = "",
                 const std::string& host = "127.0.0.1") {
    return Raw(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                         "\r\n" + headers + "Connection: close\r\n\r\n");
}

}  // namespace probe
