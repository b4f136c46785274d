#include "models/download_job.hpp"

#include <exception>

#include "base/http_client.hpp"
#include "base/http_status.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "models/hub_download.hpp"
#include "models/pull_progress.hpp"
#include "ollama/ollama_http.hpp"
#include "ollama/process_start.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kUnreachable = "无法连接本机 Ollama（端口 {}）：{}";
constexpr std::string_view kPullHttpError = "Ollama 拉取失败 HTTP {}";
constexpr long kPullRedirects = 10;

HttpClient pull_client(const DownloadJob& job) {
  HttpClientOptions options;  // no deadline: a pull takes as long as it takes
  options.max_redirects = kPullRedirects;
  // The client gets a pointer to the job's flag, so the job must outlive the client.
  options.cancel = &job.abort_flag();
  return HttpClient(std::move(options));
}

void apply_progress(DownloadEntry& entry, const PullProgressLine& line) {
  entry.current_file = line.status;
  // Lines without a total leave the earlier byte counts standing instead of resetting them to
  // zero; the speed below is treated likewise.
  if (line.total > 0) {
    entry.downloaded_bytes = line.completed;
    entry.total_bytes = line.total;
  }
  if (line.speed_bps > 0) entry.speed_bps = line.speed_bps;
}

}  // namespace

Status pull_ollama_model(const DownloadJobInput& input, const DownloadJob& job) {
  OllamaStartPlan plan;
  plan.slot = input.ollama_slot.get();
  plan.cancel = &job.abort_flag();
  (void)ollama_ensure_started(input.ollama_port, plan);
  if (job.aborted()) return {};  // nothing more is written either way

  const HttpClient client = pull_client(job);
  const HttpRequest request{
      "POST",
      engine_url(input.ollama_port, "/api/pull"),
      {{"Content-Type", "application/json"}, {"Accept", "*/*"}},
      to_compact_json(Json{{"name", input.row.ollama_model}, {"stream", true}})};

  std::optional<PullProgressReader> reader;
  Status lines_read;
  const auto on_head = [&](const HttpResponse& head) {
    if (!is_success_status(head.status)) return false;
    reader.emplace(PullProgressReader::Clock::now());
    return true;
  };
  const auto on_chunk = [&](std::string_view chunk) {
    lines_read =
        reader->feed(chunk, PullProgressReader::Clock::now(), [&](const PullProgressLine& line) {
          input.registry->update(input.model_id, job,
                                 [&](DownloadEntry& e) { apply_progress(e, line); });
        });
    return lines_read.ok();
  };

  const auto reply = client.stream(request, on_head, on_chunk);
  if (!reply) {
    return Fail{fill_template(kUnreachable, {std::to_string(input.ollama_port), reply.error()})};
  }
  if (!is_success_status(reply->status)) {
    return Fail{fill_template(kPullHttpError, {status_with_reason(reply->status)})};
  }
  if (!lines_read) return lines_read;
  if (reply->body_error) return Fail{*reply->body_error};
  return {};
}

namespace {

// The job's own way, with any exception turned into the job's error: nothing
// above a job's thread would catch it, and the server would end.
Status run_download_way(const DownloadJobInput& input, const DownloadJob& job) {
  try {
    return input.row.source == "ollama" ? pull_ollama_model(input, job)
                                        : download_hub_repository(input, job);
  } catch (const std::exception& error) {
    return Fail{error.what()};
  }
}

}  // namespace

void run_model_download(const DownloadJobInput& input, const DownloadJob& job) {
  const Status outcome = run_download_way(input, job);
  input.registry->update(input.model_id, job, [&](DownloadEntry& entry) {
    entry.status = outcome ? "completed" : "error";
    entry.error = outcome ? "" : outcome.error();
    entry.speed_bps = 0;
  });
}

}  // namespace ondrel
