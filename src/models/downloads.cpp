#include "models/downloads.hpp"

#include "models/hub_addresses.hpp"

namespace ondrel {

namespace {

void stop_and_join(const std::shared_ptr<DownloadJob>& job) {
  if (!job) return;
  job->abort();
  job->join();
}

}  // namespace

std::string choose_hub_endpoint(const Json* mirror) {
  const std::string* asked = as_text(mirror);
  return std::string(asked != nullptr && *asked == kHubBaseUrl ? kHubBaseUrl : kHubMirrorUrl);
}

Json pause_download(DownloadRegistry& registry, DownloadTaskTable& tasks, const std::string& id) {
  const std::shared_ptr<DownloadJob> job = tasks.take(id);
  if (job) job->abort();
  registry.pause(id);
  // Joined before the caller goes on, so that a new job never writes beside
  // the old one into the same files.
  if (job) job->join();
  return Json{{"id", id}, {"status", "paused"}};
}

void start_download(DownloadRegistry& registry, DownloadTaskTable& tasks, DownloadJobInput input) {
  auto job = std::make_shared<DownloadJob>();
  const std::string id = input.model_id;
  // A start that overlapped this one may have registered its job after our
  // pause: it is replaced here, and stopped before ours runs. The entry is
  // claimed only afterwards: had a later start or a pause already replaced or
  // taken ours, our job is aborted and the entry stays with the survivor.
  stop_and_join(tasks.put(id, job));
  registry.start(id, input.row.size_bytes, *job);
  DownloadJob::launch(job, [input = std::move(input)](const DownloadJob& self) {
    run_model_download(input, self);
  });
}

}  // namespace ondrel
