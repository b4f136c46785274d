#pragma once

// The workshop store: one pretty-printed JSON file per workshop in the
// workshops folder, and a readable snapshot in the output folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "store/workshop_document.hpp"

namespace ondrel {

// "<workshops_dir>/<filtered id>.json"; fails with "无效的工作坊编号" when
// nothing of the id is left after the id filter. Touches no file.
Result<std::filesystem::path> workshop_file_path(const std::filesystem::path& workshops_dir,
                                                 std::string_view id);

// The parsed workshop file, of whatever JSON kind; nullopt when the id has no
// usable character, or the file is missing, not a regular file, unreadable,
// not UTF-8 or not exactly one JSON value.
std::optional<Json> load_workshop(const std::filesystem::path& workshops_dir, std::string_view id);

// The workshop file's value as compact JSON text (`to_compact_json`), under the
// same conditions as `load_workshop`. A file in the form a save writes, once
// saved or read by this server, is turned into that text without a parse.
std::optional<std::string> load_workshop_compact(const std::filesystem::path& workshops_dir,
                                                 std::string_view id);

// Stamps `updatedAt`, then writes the document under its own `id` through a
// temporary file, flushed to disk and renamed over the workshop file. Fails
// with "缺少工作坊编号" (no text `id`; nothing changed), "无效的工作坊编号" or
// the file system's text. The result is a copy of the document as saved.
Result<Json> save_workshop(const std::filesystem::path& workshops_dir, Json& document);

// `save_workshop` without the copy: on success `document` itself, with its new
// `updatedAt`, is what was saved. The result is the bytes of the file.
Result<std::string> write_workshop(const std::filesystem::path& workshops_dir, Json& document);

// The compact JSON text of the value whose file form (`to_pretty_json`) is
// `pretty`: its blanks outside strings removed. A reply that carries a just
// saved document is made this way at a fraction of a second serialisation.
std::string compact_from_pretty(std::string_view pretty);

// The member `"workshop":<document>` of a reply, for a document whose file form
// `saved` was just written: its compact form without a second serialisation.
std::string saved_workshop_member(std::string_view saved);

// Draws new ids for a workshop that has not been stored yet while a file of its
// id exists already, so that a new workshop never replaces another on disk.
// False when the document is not an object or no free id turned up.
bool give_unused_workshop_id(const std::filesystem::path& workshops_dir, Json& document,
                             const std::function<std::string()>& draw_id = new_workshop_id);

// Writes "workshop-snapshot.json" and, when the report has markdown,
// "project-report.md" into the workshop's folder below `output_dir` (its
// filtered id, or "default"). Failures are ignored; the folder is returned.
std::filesystem::path export_snapshot(const std::filesystem::path& output_dir,
                                      const Json& document);
// The same for a document whose file form (`to_pretty_json`) the caller has at
// hand, such as the bytes `write_workshop` just wrote.
std::filesystem::path export_snapshot(const std::filesystem::path& output_dir,
                                      const Json& document, std::string_view file_form);

// The newest listed workshop when it loads, else a new one titled
// "设计思维工作坊 · 第 1 轮", saved on the spot (a failed save is not reported).
Json current_or_new_workshop(const std::filesystem::path& workshops_dir);
// The same with the list already taken; `summaries` is taken again when a new
// workshop was saved, so that it shows that workshop too.
Json current_or_new_workshop(const std::filesystem::path& workshops_dir,
                             std::vector<Json>& summaries);

}  // namespace ondrel
