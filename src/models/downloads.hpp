#pragma once

// Starting and pausing a model's download job. At most one job runs per
// model: a new start or a pause stops and joins the one before it.

#include <string>

#include "app/app_state.hpp"
#include "base/json.hpp"
#include "models/download_job.hpp"

namespace ondrel {

// The hub address a start asks for in `mirror`: the hub's own only when
// given exactly, the mirror otherwise (missing, empty or any other text).
std::string choose_hub_endpoint(const Json* mirror);

// Aborts the model's job and waits for it to end (outside both locks), then
// turns a "downloading" entry into "paused". Answers {"id", "status":
// "paused"} whatever it found.
Json pause_download(DownloadRegistry& registry, DownloadTaskTable& tasks, const std::string& id);

// After the model's previous job was paused: a fresh entry, and the job
// (`input.model_id` names the model) registered and started.
void start_download(DownloadRegistry& registry, DownloadTaskTable& tasks, DownloadJobInput input);

}  // namespace ondrel
