#include "workflow/report_handlers.hpp"

#include <optional>
#include <string_view>

#include "base/text.hpp"
#include "ollama/chat.hpp"
#include "store/workshop_store.hpp"
#include "workflow/project_report.hpp"
#include "workflow/route_texts.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kNoReportYet = "尚未生成项目报告";
constexpr std::string_view kMissingFactId = "缺少报告补充项编号";

// Only the JSON value false turns the model off; anything else leaves it on.
bool use_model_flag(const Json& body) {
  const Json* flag = find_key(body, "useLocalModel");
  return flag == nullptr || *flag != Json(false);
}

// A report, or its facts, that a hand-written file holds as something other
// than an object is replaced by an empty object before a key is written.
Json& report_record(Json& document) { return ensure_object_member(document, "report"); }

}  // namespace

Reply generate_report_handler(const AppState& state, const std::string& id, const Json& body) {
  std::optional<Json> document = load_workshop(*state.store, id);
  if (!document) return api_error(404, kWorkshopNotFound);

  const EngineSettings engine = engine_settings(body, *document);
  Result<GeneratedContent<std::string>> report =
      generate_project_report(*document, use_model_flag(body), engine.model, engine.port);
  if (!report.ok()) return api_error_owned(403, report.error());

  Json& record = report_record(*document);
  record["markdown"] = std::move(report->content);
  record["confirmed"] = false;
  const auto saved = save_workshop(*state.store, *document);
  if (!saved.ok()) return api_error_owned(500, saved.error());
  export_snapshot(*state.store, *document, *saved);

  // Members in sorted order.
  return json_text_reply("{\"aiPowered\":" + to_compact_json(report->ai_powered) + "," +
                         saved_workshop_member(*saved) + "}");
}

Reply save_report_handler(const AppState& state, const std::string& id, const Json& body) {
  std::optional<Json> document = load_workshop(*state.store, id);
  if (!document) return api_error(404, kWorkshopNotFound);
  if (!report_gate_open(*document)) return api_error(403, kReportGateClosedForEditing);

  // The two keys apply independently: a report can be confirmed before it has
  // any markdown, and an edit leaves the confirmation alone.
  if (const std::string* markdown = as_text(find_key(body, "markdown"))) {
    report_record(*document)["markdown"] = *markdown;
  }
  if (const Json* confirmed = find_key(body, "confirmed"); confirmed && confirmed->is_boolean()) {
    report_record(*document)["confirmed"] = *confirmed;
  }
  const auto saved = save_workshop(*state.store, *document);
  if (!saved.ok()) return api_error_owned(500, saved.error());
  const std::filesystem::path folder = export_snapshot(*state.store, *document, *saved);

  // Members in sorted order.
  return json_text_reply("{\"outputDir\":" + to_compact_json(folder.string()) + "," +
                         saved_workshop_member(*saved) + "}");
}

Reply report_fact_handler(const AppState& state, const std::string& id, const Json& body) {
  std::optional<Json> document = load_workshop(*state.store, id);
  if (!document) return api_error(404, kWorkshopNotFound);
  // The gate comes first: a closed gate answers 403 even to a blank id.
  if (!report_gate_open(*document)) return api_error(403, kReportGateClosedForEditing);

  const std::string* fact_id = as_text(find_key(body, "id"));
  if (fact_id == nullptr || is_blank(*fact_id)) return api_error(400, kMissingFactId);
  const std::string* value = as_text(find_key(body, "value"));

  Json& facts = ensure_object_member(report_record(*document), "facts");
  facts[trim(*fact_id)] = value != nullptr ? *value : std::string(kMissingReportFact);
  const auto saved = save_workshop(*state.store, *document);
  if (!saved.ok()) return api_error_owned(500, saved.error());
  return json_text_reply("{" + saved_workshop_member(*saved) + "}");
}

Reply report_markdown_handler(const AppState& state, const std::string& id) {
  const std::optional<Json> document = load_workshop(*state.store, id);
  if (!document) return api_error(404, kWorkshopNotFound);

  // No gate: a report stays downloadable after a step was opened again.
  const std::string* markdown = text_ptr_at(*document, {"report", "markdown"});
  if (markdown == nullptr || is_blank(*markdown)) return api_error(404, kNoReportYet);
  return Reply{200,
               {{"Content-Type", "text/markdown; charset=utf-8"},
                {"Content-Disposition", "attachment; filename=\"project-report.md\""},
                {"Cache-Control", "no-store"}},
               *markdown};
}

}  // namespace ondrel
