#include "models/catalog_listing.hpp"

#include <algorithm>
#include <cmath>

#include "base/file_io.hpp"
#include "base/text.hpp"
#include "models/catalog.hpp"
#include "models/hub_files.hpp"

namespace ondrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundledRuntimePath = "内置 Kokoro v1.1-zh 运行时";

// A row's live state before it becomes JSON.
struct RowState {
  bool installed = false;
  std::string status;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool resumable = false;
  std::string local_path;
};

DownloadEntry idle_entry() {
  DownloadEntry entry;
  entry.status = "idle";
  return entry;
}

// Names must match in full, tag included, so another tag of the same model does not count as
// installed.
bool ollama_lists(const CatalogContext& context, const std::string& model) {
  return std::find(context.ollama_models.begin(), context.ollama_models.end(), model) !=
         context.ollama_models.end();
}

void apply_ollama_rules(const CatalogEntry& row, const DownloadEntry& entry,
                        const CatalogContext& context, RowState& state) {
  if (!ollama_lists(context, row.ollama_model)) return;
  state.installed = true;
  // A model that is pulled again while already listed stays installed but keeps showing the pull's
  // progress. Otherwise the bytes are set to the total, so that the row shows 100 percent.
  if (entry.status != "downloading") {
    state.status = "completed";
    state.downloaded_bytes = state.total_bytes;
  }
}

// Without the runtime the row keeps the registry's state and is not marked installed.
void apply_bundled_rules(const CatalogContext& context, RowState& state) {
  if (!context.speech_runtime_present) return;
  state.installed = true;
  state.status = "completed";
  state.downloaded_bytes = state.total_bytes;
  state.local_path = kBundledRuntimePath;
}

bool folder_exists(const fs::path& path) {
  // With an error code a missing or unreadable path gives false instead of an exception.
  std::error_code error;
  return fs::is_directory(path, error);
}

void apply_hub_rules(const CatalogEntry& row, const DownloadEntry& entry,
                     const CatalogContext& context, RowState& state) {
  const fs::path folder = context.models_dir / row.local_folder;
  // Set even when the folder does not exist yet. Paths may hold bytes that are not UTF-8, which
  // are replaced before the text goes into JSON.
  state.local_path = replace_invalid_utf8(folder.native());
  std::uint64_t on_disk = 0;
  bool has_part_file = false;
  if (folder_exists(folder)) add_folder_usage(folder, on_disk, has_part_file);

  // The marker is tested first, so a finished folder counts as completed whatever the registry
  // says.
  if (names_regular_file(folder / kCompleteMarker)) {
    state.installed = true;
    state.status = "completed";
    // The larger figure keeps the row at 100 percent when the files take less room than the stated
    // total.
    state.downloaded_bytes = std::max(on_disk, state.total_bytes);
  } else if (entry.status == "downloading") {
    // The registry's bytes, not the disk's: the job knows what it has.
  } else if (on_disk > 0 || has_part_file) {
    // Leftover files without an active entry show as paused. An "error" status is kept, but the
    // row still becomes resumable.
    if (state.status == "idle") state.status = "paused";
    state.downloaded_bytes = on_disk;
    state.resumable = true;
  }
}

Json row_json(const CatalogEntry& row, const DownloadEntry& entry, const RowState& state,
              const CatalogContext& context) {
  return Json{{"id", row.id},
              {"name", row.name},
              {"category", row.category},
              {"categoryLabel", row.category_label},
              {"provider", row.source},
              {"ollamaModel", row.ollama_model},
              {"repo", row.repo},
              {"description", row.description},
              {"sizeLabel", row.size_label},
              {"recommended", row.recommended},
              {"hardwareRecommended", row.id == context.recommended_model_id},
              {"installed", state.installed},
              {"status", state.status},
              {"downloadedBytes", state.downloaded_bytes},
              {"totalBytes", state.total_bytes},
              {"percent", download_percent(state.downloaded_bytes, state.total_bytes)},
              {"speedBps", entry.speed_bps},
              {"currentFile", entry.current_file},
              {"resumable", state.resumable || state.status == "paused"},
              {"localPath", state.local_path},
              {"error", entry.error}};
}

Json build_row(const CatalogEntry& row, const DownloadEntry& entry, const CatalogContext& context) {
  RowState state;
  state.status = entry.status;
  state.downloaded_bytes = entry.downloaded_bytes;
  // A total of 0 means that the entry has no size yet; the catalogue's figure then serves as the
  // divisor for the percentage.
  state.total_bytes = entry.total_bytes > 0 ? entry.total_bytes : row.size_bytes;
  if (row.source == "ollama") {
    apply_ollama_rules(row, entry, context, state);
  } else if (row.source == "bundled") {
    apply_bundled_rules(context, state);
  } else {
    apply_hub_rules(row, entry, context, state);
  }
  return row_json(row, entry, state, context);
}

}  // namespace

Json build_model_catalog(const DownloadRegistry& registry, const CatalogContext& context) {
  const std::map<std::string, DownloadEntry> entries = registry.entries();
  Json rows = Json::array();
  for (const CatalogEntry& row : catalog_table()) {
    const auto found = entries.find(row.id);
    rows.push_back(build_row(row, found != entries.end() ? found->second : idle_entry(), context));
  }
  return rows;
}

void add_folder_usage(const fs::path& folder, std::uint64_t& bytes, bool& has_part_file) {
  // A folder that cannot be opened adds nothing. An error on the way ends the loop and keeps what
  // was counted so far.
  std::error_code error;
  // Stepped by hand: the range form throws when a step fails.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code status_error;
    // This status follows links, so a link to a folder enters the branch below and is told apart
    // there.
    const fs::file_status status = entry.status(status_error);
    if (!status_error && fs::is_directory(status)) {
      // A link to a folder is not walked: one to an ancestor would never end.
      if (!entry.is_symlink(status_error)) add_folder_usage(entry.path(), bytes, has_part_file);
      continue;
    }
    std::error_code size_error;
    const std::uintmax_t size = entry.file_size(size_error);
    // A size that cannot be read, as with a broken link, is left out, but the name is still
    // checked for ".part".
    if (!size_error) bytes += size;
    if (file_extension(entry.path().filename().native()) == "part") has_part_file = true;
  }
}

double download_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0.0;
  // Capped because the bytes on hand can exceed the stated total.
  const double percent =
      std::min(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0, 100.0);
  // Scaling by ten before rounding keeps one decimal: 1 of 3 bytes is 33.33, becomes 333 and
  // returns 33.3.
  return std::round(percent * 10.0) / 10.0;
}

}  // namespace ondrel
