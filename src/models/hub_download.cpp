#include "models/hub_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "base/file_io.hpp"
#include "base/http_client.hpp"
#include "base/http_status.hpp"
#include "base/json.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "models/hub_files.hpp"
#include "models/hub_progress.hpp"

namespace ondrel {

namespace {

namespace fs = std::filesystem;
using Clock = TransferWindow::Clock;

constexpr std::string_view kListingFailed = "获取模型清单失败：{}";
constexpr std::string_view kListingHttpError = "获取模型清单失败 HTTP {}";
// The text repeats the value of kListingCap, so the two must change together.
constexpr std::string_view kListingTooLarge = "获取模型清单失败：清单超过 32 MiB";
constexpr std::string_view kListingNotArray = "the listing is not a JSON array";
constexpr std::string_view kNoFiles = "模型仓库未返回可下载文件。";
constexpr std::string_view kFileFailed = "下载 {} 失败：{}";
constexpr std::string_view kFileHttpError = "下载 {} 返回 HTTP {}";
constexpr std::string_view kBodyBroken = "读取 {} 中断：{}";
constexpr std::string_view kSizeMismatch = "下载 {} 大小不符：应为 {} 字节，实际 {} 字节";

// A listing is a few hundred bytes per file; this is far past any real one.
constexpr std::size_t kListingCap = std::size_t{32} << 20;
// The hub answers many file requests with a redirect to a storage host, so following redirects is
// part of a normal download.
constexpr long kHubRedirects = 10;
// Larger pieces mean fewer writes for multi-gigabyte bodies.
constexpr long kReceiveBuffer = 256 * 1024;
// The answer when a range starts at or past the end of the file. FileFetch::run takes it as news
// about the part file, not as a plain failure.
constexpr unsigned kRangeNotSatisfiable = 416;

// SSL_CERT_FILE names the trusted roots, as other TLS tools read it; a
// relative path would depend on the current folder and is ignored.
std::string ca_file_from_environment() {
  // An unset variable and an empty one both end in an empty string: the first gives null, the
  // second fails the test for a leading slash.
  const char* file = std::getenv("SSL_CERT_FILE");
  return file != nullptr && file[0] == '/' ? std::string(file) : std::string();
}

HttpClient hub_client(const DownloadJob& job) {
  HttpClientOptions options;  // no deadline of any kind: files are gigabytes
  options.use_proxy_environment = true;
  options.max_redirects = kHubRedirects;
  options.https_only = true;
  options.ca_file = ca_file_from_environment();
  options.receive_buffer_bytes = kReceiveBuffer;
  // Only the listing is buffered; the files stream past any cap.
  options.max_body_bytes = kListingCap;
  options.cancel = &job.abort_flag();
  return HttpClient(std::move(options));
}

HttpRequest hub_get(std::string url, std::uint64_t from) {
  HttpRequest request{"GET", std::move(url), {{"Accept", "*/*"}}, {}};
  // An open-ended range: from 1000 gives "1000-", which asks for everything after the first 1000
  // bytes. At 0 no range is set, so a fresh download is an ordinary GET.
  if (from > 0) request.range = std::to_string(from) + "-";
  return request;
}

std::string file_system_error(const std::error_code& error) {
  // os_error_text expects an errno value, which these two categories carry on POSIX. Another
  // category's numbers mean something else, so its own message is used.
  return error.category() == std::generic_category() || error.category() == std::system_category()
             ? os_error_text(error.value())
             : error.message();
}

// The length of a regular file (links followed), or nothing.
std::optional<std::uint64_t> regular_file_length(const std::string& path) {
  struct stat info {};
  // A missing file, a folder and a failed stat look the same to callers: nothing there to resume
  // or to count.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

Result<std::vector<HubFile>> fetch_file_list(const HttpClient& client,
                                             const DownloadJobInput& input) {
  const auto reply =
      client.send(hub_get(hub_listing_url(input.hub_endpoint, input.row.repo), 0),
                  [](const HttpResponse& head) { return is_success_status(head.status); });
  if (!reply) return Fail{fill_template(kListingFailed, {reply.error()})};
  if (!is_success_status(reply->status)) {
    return Fail{fill_template(kListingHttpError, {status_with_reason(reply->status)})};
  }
  if (reply->body_over_cap) return Fail{std::string(kListingTooLarge)};
  if (reply->body_error) return Fail{*reply->body_error};
  const auto listing = parse_json(reply->body);
  if (!listing) return Fail{listing.error()};
  if (!listing->is_array()) return Fail{std::string(kListingNotArray)};
  auto files = downloadable_files(*listing);
  if (files.empty()) return Fail{std::string(kNoFiles)};
  return files;
}

// Makes a finished part file the target: on disk first, then renamed.
Status settle_part(UniqueFd fd, const std::string& part, const fs::path& target) {
  if (::fsync(fd.get()) != 0 || !fd.close()) return Fail{os_error_text(errno)};
  std::error_code error;
  fs::rename(part, target, error);
  if (error) return Fail{file_system_error(error)};
  return {};
}

// One hub file and what it adds to the finished count.
class FileFetch {
 public:
  // Apart from the part's name and the finished count, the arguments are kept as references and
  // must outlive the object. `finished` is the byte total of the files before this one, the base
  // for reported progress.
  FileFetch(const HttpClient& client, const DownloadJobInput& input, const DownloadJob& job,
            const HubFile& file, const fs::path& target, std::uint64_t finished)
      : client_(client),
        input_(input),
        job_(job),
        file_(file),
        target_(target),
        part_(target.native() + std::string(kPartSuffix)),
        finished_(finished) {}

  Result<std::uint64_t> run() {
    std::uint64_t resume = regular_file_length(part_).value_or(0);
    // At most two requests are made. With a part of 700 bytes and a listed size of 500, a 416
    // empties the part and the second request starts at 0, whose outcome is returned whatever it
    // is. A listed size of 0 cannot confirm the part, so that case starts over as well.
    for (bool asked_again = false;;) {
      auto outcome = request_from(resume);
      if (outcome || status_ != kRangeNotSatisfiable || resume == 0) return outcome;
      // The part holds at least what the hub has: whole when it matches the
      // listed size, else not this file at all, and asked for anew, once.
      if (file_.size > 0 && resume == file_.size) return settle_whole_part(resume);
      if (asked_again) return outcome;
      if (::truncate(part_.c_str(), 0) != 0) return Fail{os_error_text(errno)};
      resume = 0;
      asked_again = true;
    }
  }

 private:
  Result<std::uint64_t> request_from(std::uint64_t resume) {
    status_ = 0;
    UniqueFd fd;
    Status part_written;
    std::optional<TransferWindow> window;
    std::uint64_t file_count = 0;

    const auto on_head = [&](const HttpResponse& head) {
      status_ = head.status;
      if (!is_success_status(head.status)) return false;
      // Decided before the first byte: only a 206 to a range continues the part.
      const bool append = head.status == 206 && resume > 0;
      fd = UniqueFd(::open(part_.c_str(),
                           O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644));
      if (fd.get() < 0) {
        part_written = Fail{os_error_text(errno)};
        return false;
      }
      file_count = append ? resume : 0;
      window.emplace(Clock::now());
      return true;
    };
    const auto on_chunk = [&](std::string_view chunk) {
      if (!write_all(fd.get(), chunk)) {
        part_written = Fail{os_error_text(errno)};
        return false;
      }
      file_count += chunk.size();
      if (const auto speed = window->add(chunk.size(), Clock::now())) {
        report(finished_ + file_count, *speed);
      }
      return true;
    };

    const auto reply = client_.stream(
        hub_get(hub_file_url(input_.hub_endpoint, input_.row.repo, file_.path), resume), on_head,
        on_chunk);
    if (!reply) return Fail{fill_template(kFileFailed, {file_.path, reply.error()})};
    if (!part_written) return Fail{part_written.error()};
    if (!is_success_status(reply->status)) {
      return Fail{fill_template(kFileHttpError, {file_.path, status_with_reason(reply->status)})};
    }
    if (reply->body_error) {
      return Fail{fill_template(kBodyBroken, {file_.path, *reply->body_error})};
    }
    if (file_.size > 0 && file_count != file_.size) {
      // Kept as a part: a body cut short where the hub gave no length would
      // otherwise pass for the whole file.
      (void)fd.close();
      return Fail{fill_template(
          kSizeMismatch, {file_.path, std::to_string(file_.size), std::to_string(file_count)})};
    }
    const auto settled = settle_part(std::move(fd), part_, target_);
    if (!settled) return Fail{settled.error()};
    return file_count;
  }

  Result<std::uint64_t> settle_whole_part(std::uint64_t length) {
    // Reading rights are enough for fsync. The sync is still needed, since an earlier run may have
    // ended before its own.
    UniqueFd fd(::open(part_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Fail{os_error_text(errno)};
    const auto settled = settle_part(std::move(fd), part_, target_);
    if (!settled) return Fail{settled.error()};
    return length;
  }

  void report(std::uint64_t downloaded, std::uint64_t speed) {
    // `downloaded` covers the whole repository, while current_file names just the file in
    // progress.
    input_.registry->update(input_.model_id, job_, [&](DownloadEntry& entry) {
      entry.current_file = file_.path;
      entry.downloaded_bytes = downloaded;
      entry.speed_bps = speed;
    });
  }

  const HttpClient& client_;
  const DownloadJobInput& input_;
  const DownloadJob& job_;
  const HubFile& file_;
  const fs::path& target_;
  const std::string part_;
  const std::uint64_t finished_;
  unsigned status_ = 0;  // of the last reply's head; 0 before one
};

Status write_marker(const fs::path& model_dir, const CatalogEntry& row) {
  const std::string bytes =
      to_pretty_json(Json{{"completed", true}, {"id", row.id}, {"repo", row.repo}});
  const fs::path marker = model_dir / kCompleteMarker;
  UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0 || !write_all(fd.get(), bytes) || !fd.close()) {
    return Fail{os_error_text(errno)};
  }
  return {};
}

}  // namespace

Status download_hub_repository(const DownloadJobInput& input, const DownloadJob& job) {
  const fs::path model_dir = input.models_dir / input.row.local_folder;
  std::error_code error;
  fs::create_directories(model_dir, error);
  if (error) return Fail{file_system_error(error)};

  const HttpClient client = hub_client(job);
  const auto files = fetch_file_list(client, input);
  if (!files) return Fail{files.error()};

  std::uint64_t total = 0;
  for (const HubFile& file : *files) total += file.size;  // wraps as the hub's sizes say
  if (total > 0) {
    input.registry->update(input.model_id, job,
                           [&](DownloadEntry& entry) { entry.total_bytes = total; });
  }

  std::uint64_t finished = 0;
  for (const HubFile& file : *files) {
    if (job.aborted()) return {};  // an aborted job writes nothing more
    const fs::path target = model_dir / file.path;
    fs::create_directories(target.parent_path(), error);
    if (error) return Fail{file_system_error(error)};
    const auto present = regular_file_length(target.native());
    if (present && *present >= file.size) {
      finished += *present;
      continue;
    }
    const auto fetched = FileFetch(client, input, job, file, target, finished).run();
    if (!fetched) return Fail{fetched.error()};
    finished += *fetched;
  }
  if (job.aborted()) return {};
  return write_marker(model_dir, input.row);
}

}  // namespace ondrel
