// Times one request on a workshop that is put back as it was before every
// round, so that a request that makes the document grow (a note, a photo)
// always meets the same document. The restore (the saved bytes written to a
// temporary file and renamed over the workshop file) is not timed; the
// request is timed from its first byte sent to its last byte read, on one
// keep-alive connection.
//
// usage: restored_request <port> <seconds> <workshop-file> <saved-copy> <path> <body-file>
//   Sends POST <path> with the body of <body-file> as application/json.
// Prints "count=N median_ms=X p99_ms=Y" and, last, the median alone.
// Exits 1 when a reply is not 200. Only 127.0.0.1 is addressed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "http_connection.hpp"
#include "timing.hpp"

namespace {

using bench::Clock;

bool restore(const std::filesystem::path& file, const std::string& bytes) {
  const std::filesystem::path temporary = file.string() + ".restore";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ondrel::write_all(fd, bytes);
  ::close(fd);
  return written && ::rename(temporary.c_str(), file.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: restored_request <port> <seconds> <workshop-file> <saved-copy> <path> "
                 "<body-file>\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  const std::filesystem::path file = argv[3];
  const auto saved = ondrel::read_regular_file(argv[4]);
  const auto body = ondrel::read_regular_file(argv[6]);
  if (!saved || !body) {
    std::fprintf(stderr, "restored_request: cannot read %s or %s\n", argv[4], argv[6]);
    return 1;
  }
  const std::string request =
      std::string("POST ") + argv[5] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) +
      "\r\n\r\n" + *body;

  bench::Connection connection(port);
  std::vector<double> ms;
  const Clock::time_point until = bench::after_seconds(seconds);
  for (int round = 0; bench::another_round(round, until); ++round) {
    if (!restore(file, *saved)) {
      std::fprintf(stderr, "restored_request: cannot restore %s\n", file.c_str());
      return 1;
    }
    const auto start = Clock::now();
    const int status = connection.exchange(request);
    ms.push_back(bench::ms_between(start, Clock::now()));
    if (status != 200) {
      std::fprintf(stderr, "restored_request: the reply was %d\n", status);
      return 1;
    }
  }
  if (!restore(file, *saved)) return 1;
  const double median = bench::percentile(ms, 0.5);
  std::printf("count=%zu median_ms=%.3f p99_ms=%.3f\n%.3f\n", ms.size(), median,
              bench::percentile(ms, 0.99), median);
  return 0;
}
