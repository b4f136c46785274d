#pragma once

// The workshop store: one pretty-printed JSON file per workshop in the
// workshops folder, and a readable snapshot in the output folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_watch.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "store/path_locks.hpp"
#include "store/summary_cache.hpp"
#include "store/workshop_document.hpp"

namespace ondrel {

// The two folders and what the server keeps between requests about their
// files: one per server, shared by every request.
class WorkshopStore {
 public:
  WorkshopStore(std::filesystem::path workshops_dir, std::filesystem::path output_dir)
      : workshops_dir_(std::move(workshops_dir)),
        output_dir_(std::move(output_dir)),
        watch_(workshops_dir_) {}
  WorkshopStore(const WorkshopStore&) = delete;
  WorkshopStore& operator=(const WorkshopStore&) = delete;

  const std::filesystem::path& workshops_dir() const { return workshops_dir_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }

  // The saving requests of one workshop run one at a time, from the load of
  // the document to its rename and snapshot, so that none of them overwrites
  // a change another one was acknowledged for (`lock_workshop`). Reads never
  // take it.
  PathLocks& writer_locks() { return writer_locks_; }
  // Saves of one workshop share its temporary file, and snapshots of one
  // workshop share their two files: each such write runs alone under its
  // path's lock, or two writers would mix their bytes. The writer lock alone
  // does not cover them: a document saves under its own "id", which a
  // hand-edited file may give apart from the id its route was asked for.
  PathLocks& file_locks() { return file_locks_; }
  PathLocks& snapshot_locks() { return snapshot_locks_; }
  SummaryCache& summaries() { return summaries_; }
  // What happened to the workshop files, so that the list knows which files
  // it need not read again.
  FolderWatch& watch() { return watch_; }

 private:
  std::filesystem::path workshops_dir_;
  std::filesystem::path output_dir_;
  PathLocks writer_locks_;
  PathLocks file_locks_;
  PathLocks snapshot_locks_;
  SummaryCache summaries_;
  FolderWatch watch_;
};

// "<workshops_dir>/<filtered id>.json"; fails with "无效的工作坊编号" when
// nothing of the id is left after the id filter. Touches no file.
Result<std::filesystem::path> workshop_file_path(const std::filesystem::path& workshops_dir,
                                                 std::string_view id);

// The parsed workshop file, of whatever JSON kind; nullopt when the id has no
// usable character, or the file is missing, not a regular file, unreadable,
// not UTF-8 or not exactly one JSON value.
std::optional<Json> load_workshop(const WorkshopStore& store, std::string_view id);

// The workshop file's value as compact JSON text (`to_compact_json`), under the
// same conditions as `load_workshop`. A file in the form a save writes, once
// saved or read by this server, is turned into that text without a parse.
std::optional<std::string> load_workshop_compact(WorkshopStore& store, std::string_view id);
// The same text appended to `out`; false, with `out` unchanged, where that
// gives nullopt.
bool append_workshop_compact(WorkshopStore& store, std::string_view id, std::string& out);

// Stamps `updatedAt`, then writes the document under its own `id` through a
// temporary file, flushed to disk and renamed over the workshop file. Fails
// with "缺少工作坊编号" (no text `id`; nothing changed), "无效的工作坊编号" or
// the file system's text. A caller that loaded the document holds the
// workshop's writer lock (`lock_workshop`) from the load to the save. On
// success `document` itself, with its new `updatedAt`, is what was saved, and
// the result is the bytes of the file (its `to_pretty_json`).
Result<std::string> save_workshop(WorkshopStore& store, Json& document);

// The compact JSON text of the value whose file form (`to_pretty_json`) is
// `pretty`: its blanks outside strings removed. A reply that carries a just
// saved document is made this way at a fraction of a second serialisation.
std::string compact_from_pretty(std::string_view pretty);
// The same appended to `out`, which grows by at most `pretty`'s length.
void append_compact_from_pretty(std::string& out, std::string_view pretty);

// What comes before the document in a reply's member "workshop".
inline constexpr std::string_view kWorkshopMemberPrefix = "\"workshop\":";
// Appends the member `"workshop":<document>` of a reply, for a document whose
// file form `saved` was just written: its compact form without a second
// serialisation. `out` grows by at most the prefix and the length of `saved`.
void append_saved_workshop_member(std::string& out, std::string_view saved);

// The writer lock of the workshop `id`, held while the result lives; an id
// without a usable character, which names no file, holds nothing.
PathLocks::Lock lock_workshop(WorkshopStore& store, std::string_view id);

// Removes the workshop file under the workshop's writer lock, so that a
// save running at the same time either ends before it or finds no file to
// load; a failure is not reported. A folder that happens to carry the file's
// name is never removed.
void remove_workshop(WorkshopStore& store, std::string_view id);

// Removes the temporary files of saves cut short (the process was killed
// between writing and renaming): "<id>.json.tmp" files of the workshops
// folder not written for `age`. Called at start-up, before this process
// saves anything.
void remove_abandoned_temporary_files(const std::filesystem::path& workshops_dir,
                                      std::chrono::seconds age);
// A save writes its temporary file within seconds, even a large one on a
// slow disk; one left this long was abandoned.
inline constexpr std::chrono::minutes kAbandonedTemporaryFileAge{10};

// Draws new ids for a workshop that has not been stored yet while a file of its
// id exists already, so that a new workshop never replaces another on disk.
// False when the document is not an object or no free id turned up.
bool give_unused_workshop_id(const WorkshopStore& store, Json& document,
                             const std::function<std::string()>& draw_id = new_workshop_id);

// Writes "workshop-snapshot.json" and, when the report has markdown,
// "project-report.md" into the workshop's folder below the output folder (its
// filtered id, or "default"). Failures are ignored; the folder is returned.
std::filesystem::path export_snapshot(WorkshopStore& store, const Json& document);
// The same for a document whose file form (`to_pretty_json`) the caller has at
// hand, such as the bytes `save_workshop` just wrote.
std::filesystem::path export_snapshot(WorkshopStore& store, const Json& document,
                                      std::string_view file_form);

// The compact JSON text of the newest workshop in `summaries` (the list just
// taken) when it loads, else of a new one titled "设计思维工作坊 · 第 1 轮",
// saved on the spot (a failed save is not reported). `summaries` is taken
// again when a new workshop was saved, so that it shows that workshop too.
// A newest file in the form a save writes is answered without a parse.
std::string current_or_new_workshop(WorkshopStore& store, std::vector<Json>& summaries);

}  // namespace ondrel
