/*
 * Sends a caller-built request over a socket that is opened on first use and kept between
 * exchanges, then reads the reply to its declared length and drops the body. Received bytes
 * collect in one buffer, from which an exchange removes just its own head and body, so the next
 * reply starts at the front. A failed send or receive closes the socket, and the next exchange
 * connects again.
 */
#pragma once

// One keep-alive HTTP/1.1 connection to the server on 127.0.0.1, for the
// bench programs that time requests themselves. Every socket read and write
// has a 30 s limit; replies must carry a Content-Length.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace bench {

class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { close_socket(); }

  // The status of the reply to `request`, or 0 when the exchange failed.
  int exchange(const std::string& request) {
    if (fd_ < 0 && !open_socket()) return 0;
    if (!send_all(request)) return fail();
    std::string head;
    std::size_t end = std::string::npos;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return fail();
    }
    head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
    const int status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;
         at = head.find("\r\n", at + 2)) {
      // Sixteen characters are enough to hold the 15 of "content-length:", matched in lower case
      // because header names ignore case.
      const std::string line = head.substr(at + 2, 16);
      std::string lower(line);
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower.starts_with("content-length:")) {
        length = std::strtoull(head.c_str() + at + 2 + 15, nullptr, 10);
      }
    }
    while (buffer_.size() < length) {
      if (!receive()) return fail();
    }
    buffer_.erase(0, length);
    return status;
  }

 private:
  bool open_socket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Without this, Nagle's algorithm could hold back small segments and distort the timings.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close_socket();
      return false;
    }
    return true;
  }
  void close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Leftover bytes of a broken reply must not be read as the start of one on the next
    // connection.
    buffer_.clear();
  }
  int fail() {
    close_socket();
    return 0;
  }
  bool send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // A send may take only part of the bytes; MSG_NOSIGNAL turns a closed peer into an error
      // instead of SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool receive() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero means the peer closed; negative covers errors and the expired time limit.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace bench
