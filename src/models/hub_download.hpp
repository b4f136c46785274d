#pragma once

// The hub way of a download job: a repository's model files, one after the
// other, into the model's folder, resuming what an earlier run left.

#include "base/result.hpp"
#include "models/download_job.hpp"

namespace ondrel {

// Success, or the message the entry's `error` shows. What was written stays
// on disk either way; the marker only after every file is in.
Status download_hub_repository(const DownloadJobInput& input, const DownloadJob& job);

}  // namespace ondrel
