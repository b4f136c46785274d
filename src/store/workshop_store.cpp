#include "store/workshop_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.hpp"
#include "base/file_io.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "store/workshop_document.hpp"
#include "store/workshop_list.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kMissingId = "缺少工作坊编号";
constexpr std::string_view kInvalidId = "无效的工作坊编号";
constexpr std::string_view kFirstWorkshopTitle = "设计思维工作坊 · 第 1 轮";
constexpr int kIdDrawLimit = 32;

std::string last_os_error() { return os_error_text(errno); }

// Writes `bytes` to a fresh `temporary`, flushes it to the disk and renames it
// over `target`, so that a crash leaves either the old or the new file.
Status replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target,
                    std::string_view bytes) {
  // A fresh file each time: writing through a link or a second hard link left
  // under the temporary name would change another file, and the rename would
  // then put that link in place of the workshop file.
  ::unlink(temporary.c_str());
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (file.get() < 0) return Fail{last_os_error()};
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0 || !file.close()) {
    return Fail{last_os_error()};
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    std::string error = last_os_error();
    ::unlink(temporary.c_str());
    return Fail{std::move(error)};
  }
  return {};
}

// Snapshots are written in place, as readers of the output folder expect;
// failures are the caller's to ignore. O_NONBLOCK keeps the open of a FIFO
// without a reader from blocking.
void write_snapshot_file(const std::filesystem::path& file, std::string_view bytes) {
  UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644));
  if (out.get() >= 0) write_all(out.get(), bytes);
}

// Lets the list take `key` for the content of `file` without reading it, when
// the last event the folder saw of the file is the rename just made; any
// later change raises an event of a later number.
void trust_own_rename(WorkshopStore& store, const std::filesystem::path& file,
                      const std::filesystem::path& temporary, const ContentKey& key) {
  FolderWatch& watch = store.watch();
  watch.catch_up();
  const FolderWatch::LastEvent event = watch.last_event(file.filename().native());
  if (event.moved_from != temporary.filename().native()) return;
  const auto stamp = stamp_regular_file(file);
  if (!stamp || stamp->links != 1) return;
  store.summaries().trust(file.native(), key, {*stamp, event.number});
}

bool file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

Result<std::filesystem::path> workshop_file_path(const std::filesystem::path& workshops_dir,
                                                 std::string_view id) {
  std::string name = filter_id(id);
  if (name.empty()) return Fail{std::string(kInvalidId)};
  name += ".json";
  return workshops_dir / name;
}

std::optional<Json> load_workshop(const WorkshopStore& store, std::string_view id) {
  const auto path = workshop_file_path(store.workshops_dir(), id);
  if (!path) return std::nullopt;
  const auto text = read_regular_file(*path);
  if (!text) return std::nullopt;
  // The strict parse also refuses bytes that are not UTF-8.
  auto parsed = parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<std::string> load_workshop_compact(WorkshopStore& store, std::string_view id) {
  std::string compact;
  if (!append_workshop_compact(store, id, compact)) return std::nullopt;
  return compact;
}

bool append_workshop_compact(WorkshopStore& store, std::string_view id, std::string& out) {
  const auto path = workshop_file_path(store.workshops_dir(), id);
  if (!path) return false;
  std::string text;
  // Room for the parser to read the text where it lies.
  if (!read_regular_file_into(*path, text, kJsonParsePadding)) return false;
  const ContentKey key = content_key(text);
  if (store.summaries().is_saved_form(path->native(), key)) {
    append_compact_from_pretty(out, text);
    return true;
  }
  // A file in the form a save writes (an earlier run of the server saved it,
  // or it was placed by hand) is told as such without building or writing
  // the document, and is known as such from now on.
  JsonDocumentParser parser;
  auto summary = parse_workshop_summary(parser, text);
  if (!summary) return false;
  if (parser.last_in_pretty_form()) {
    store.summaries().put(path->native(), key, std::make_shared<const Json>(std::move(*summary)),
                          true, std::nullopt);
    append_compact_from_pretty(out, text);
    return true;
  }
  const auto parsed = parse_json(text);
  if (!parsed) return false;
  append_compact_from_pretty(out, to_pretty_json(*parsed));
  return true;
}

Result<std::string> save_workshop(WorkshopStore& store, Json& document) {
  const std::string* id_text = as_text(find_key(document, "id"));
  if (id_text == nullptr) return Fail{std::string(kMissingId)};
  const std::string id = *id_text;
  document["updatedAt"] = rfc3339_now();

  const auto path = workshop_file_path(store.workshops_dir(), id);
  if (!path) return Fail{path.error()};
  std::string bytes = to_pretty_json(document);
  std::filesystem::path temporary = *path;
  temporary += ".tmp";

  const PathLocks::Lock lock = store.file_locks().lock(*path);
  // Known before the rename, so that a list that reads the new file at once
  // need not parse it.
  const ContentKey key = content_key(bytes);
  store.summaries().put(path->native(), key,
                        std::make_shared<const Json>(workshop_summary(document)), true,
                        std::nullopt);
  const Status replaced = replace_file(temporary, *path, bytes);
  if (!replaced) return Fail{replaced.error()};
  trust_own_rename(store, *path, temporary, key);
  return bytes;
}

void append_saved_workshop_member(std::string& out, std::string_view saved) {
  out += kWorkshopMemberPrefix;
  append_compact_from_pretty(out, saved);
}

std::string compact_from_pretty(std::string_view pretty) {
  std::string compact;
  append_compact_from_pretty(compact, pretty);
  return compact;
}

void append_compact_from_pretty(std::string& out, std::string_view pretty) {
  // The compact form is never longer than the pretty one: room for it is made
  // once, and what the blanks leave over is cut off at the end.
  const std::size_t start = out.size();
  out.resize(start + pretty.size());
  char* const first = out.data() + start;
  char* out_at = first;
  const char* in = pretty.data();
  const char* const end = in + pretty.size();
  while (in < end) {
    const char c = *in++;
    if (c == ' ' || c == '\n') continue;
    *out_at++ = c;
    if (c != '"') continue;
    // Inside a text, which may be a whole photo as a data URL: copied in bulk
    // up to the quote that closes it, the one not escaped by an odd run of
    // backslashes.
    while (in < end) {
      const auto* quote = static_cast<const char*>(std::memchr(in, '"', end - in));
      const char* run_end = quote != nullptr ? quote + 1 : end;
      std::memcpy(out_at, in, run_end - in);
      out_at += run_end - in;
      in = run_end;
      if (quote == nullptr) break;
      std::size_t backslashes = 0;
      for (const char* p = quote; p > pretty.data() && p[-1] == '\\'; --p) ++backslashes;
      if (backslashes % 2 == 0) break;
    }
  }
  out.resize(start + static_cast<std::size_t>(out_at - first));
}

PathLocks::Lock lock_workshop(WorkshopStore& store, std::string_view id) {
  const auto path = workshop_file_path(store.workshops_dir(), id);
  if (!path) return {};
  return store.writer_locks().lock(*path);
}

void remove_workshop(WorkshopStore& store, std::string_view id) {
  const auto path = workshop_file_path(store.workshops_dir(), id);
  if (!path) return;
  const PathLocks::Lock lock = store.writer_locks().lock(*path);
  ::unlink(path->c_str());
  store.summaries().forget(path->native());
}

void remove_abandoned_temporary_files(const std::filesystem::path& workshops_dir,
                                      std::chrono::seconds age) {
  constexpr std::string_view kSuffix = ".json.tmp";
  std::error_code error;
  std::filesystem::directory_iterator entries(workshops_dir, error);
  const auto now = std::filesystem::file_time_type::clock::now();
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& temporary = entries->path();
    if (!temporary.native().ends_with(kSuffix)) continue;
    std::error_code unknown;
    if (!entries->is_regular_file(unknown)) continue;
    // One written lately may belong to another server on the same folder.
    const auto written = entries->last_write_time(unknown);
    if (unknown || now - written < age) continue;
    ::unlink(temporary.c_str());
  }
}

bool give_unused_workshop_id(const WorkshopStore& store, Json& document,
                             const std::function<std::string()>& draw_id) {
  if (!document.is_object()) return false;
  for (int attempt = 0; attempt < kIdDrawLimit; ++attempt) {
    const auto path = workshop_file_path(store.workshops_dir(), text_or(find_key(document, "id")));
    if (path && !file_exists(*path)) return true;
    document["id"] = draw_id();
  }
  return false;
}

std::filesystem::path export_snapshot(WorkshopStore& store, const Json& document) {
  return export_snapshot(store, document, to_pretty_json(document));
}

std::filesystem::path export_snapshot(WorkshopStore& store, const Json& document,
                                      std::string_view file_form) {
  std::string name = filter_id(text_or(find_key(document, "id")));
  if (name.empty()) name = "default";
  const std::filesystem::path folder = store.output_dir() / name;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);

  const std::string* markdown = as_text(find_path(document, {"report", "markdown"}));
  const PathLocks::Lock lock = store.snapshot_locks().lock(folder);
  write_snapshot_file(folder / "workshop-snapshot.json", file_form);
  // Without markdown an earlier report stays as it is.
  if (markdown != nullptr) write_snapshot_file(folder / "project-report.md", *markdown);
  return folder;
}

std::string current_or_new_workshop(WorkshopStore& store, std::vector<Json>& summaries) {
  // Only the newest is tried; an older workshop never stands in for it.
  if (!summaries.empty()) {
    if (const std::string* id = as_text(find_key(summaries.front(), "id"))) {
      if (auto compact = load_workshop_compact(store, *id)) return std::move(*compact);
    }
  }
  Json document = new_workshop_document(kFirstWorkshopTitle, "", "");
  // The new workshop is the answer whether or not it could be stored; it is
  // never stored over another workshop's file.
  if (give_unused_workshop_id(store, document)) {
    const PathLocks::Lock lock = lock_workshop(store, text_or(find_key(document, "id")));
    if (const auto saved = save_workshop(store, document)) {
      summaries = list_workshop_summaries(store);
      return compact_from_pretty(*saved);
    }
  }
  return to_compact_json(document);
}

}  // namespace ondrel
