#pragma once

// The workshop store: one pretty-printed JSON file per workshop in the
// workshops folder, and a readable snapshot in the output folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace ondrel {

// "<workshops_dir>/<filtered id>.json"; fails with "无效的工作坊编号" when
// nothing of the id is left after the id filter. Touches no file.
Result<std::filesystem::path> workshop_file_path(const std::filesystem::path& workshops_dir,
                                                 std::string_view id);

// The parsed workshop file, of whatever JSON kind; nullopt when the id has no
// usable character, or the file is missing, not a regular file, unreadable,
// not UTF-8 or not exactly one JSON value.
std::optional<Json> load_workshop(const std::filesystem::path& workshops_dir, std::string_view id);

// Stamps `updatedAt`, then writes the document under its own `id` through a
// temporary file, flushed to disk and renamed over the workshop file. Fails
// with "缺少工作坊编号" (no text `id`; nothing changed), "无效的工作坊编号" or
// the file system's text. The result is a copy of the document as saved.
Result<Json> save_workshop(const std::filesystem::path& workshops_dir, Json& document);

// Writes "workshop-snapshot.json" and, when the report has markdown,
// "project-report.md" into the workshop's folder below `output_dir` (its
// filtered id, or "default"). Failures are ignored; the folder is returned.
std::filesystem::path export_snapshot(const std::filesystem::path& output_dir, const Json& document);

// The newest listed workshop when it loads, else a new one titled
// "设计思维工作坊 · 第 1 轮", saved on the spot (a failed save is not reported).
Json current_or_new_workshop(const std::filesystem::path& workshops_dir);

}  // namespace ondrel
