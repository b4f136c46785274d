#include "workflow/handlers.hpp"

#include <optional>
#include <string_view>

#include "app/workshop_route.hpp"
#include "base/text.hpp"
#include "ollama/chat.hpp"
#include "store/workshop_store.hpp"
#include "workflow/project_report.hpp"
#include "workflow/steps/route_texts.hpp"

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

// The report's own edits are refused while a working step is unconfirmed.
Refusal report_gate_check(const Json& document) {
  if (!report_gate_open(document)) return api_error(403, kReportGateClosedForEditing);
  return std::nullopt;
}

}  // namespace

Reply generate_report_handler(const AppState& state, const std::string& id, const Json& body) {
  std::optional<GeneratedContent<std::string>> report;
  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound, .snapshot = true};
  // The report is written from the document as loaded, before anything
  // changes; the generator applies the gate itself.
  route.check = [&](const Json& document) -> Refusal {
    const EngineSettings engine = engine_settings(body, document);
    Result<GeneratedContent<std::string>> generated =
        generate_project_report(document, use_model_flag(body), engine.model, engine.port);
    if (!generated.ok()) return api_error_owned(403, generated.error());
    report = std::move(*generated);
    return std::nullopt;
  };
  route.change = [&](Json& document, Json& members) -> Refusal {
    Json& record = report_record(document);
    record["markdown"] = std::move(report->content);
    record["confirmed"] = false;
    members["aiPowered"] = report->ai_powered;
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

Reply save_report_handler(const AppState& state, const std::string& id, const Json& body) {
  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound, .snapshot = true};
  route.check = report_gate_check;
  // The two keys apply independently: a report can be confirmed before it has
  // any markdown, and an edit leaves the confirmation alone.
  route.change = [&](Json& document, Json&) -> Refusal {
    if (const std::string* markdown = as_text(find_key(body, "markdown"))) {
      report_record(document)["markdown"] = *markdown;
    }
    if (const Json* confirmed = find_key(body, "confirmed"); confirmed && confirmed->is_boolean()) {
      report_record(document)["confirmed"] = *confirmed;
    }
    return std::nullopt;
  };
  route.after_save = [](const SavedWorkshop& saved, Json& members) {
    members["outputDir"] = saved.snapshot_folder.string();
  };
  return run_workshop_route(state, id, route);
}

Reply report_fact_handler(const AppState& state, const std::string& id, const Json& body) {
  const std::string* fact_id = as_text(find_key(body, "id"));
  const std::string* value = as_text(find_key(body, "value"));
  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound};
  // The gate comes first: a closed gate answers 403 even to a blank id.
  route.check = [&](const Json& document) -> Refusal {
    if (Refusal closed = report_gate_check(document)) return closed;
    if (fact_id == nullptr || is_blank(*fact_id)) return api_error(400, kMissingFactId);
    return std::nullopt;
  };
  route.change = [&](Json& document, Json&) -> Refusal {
    Json& facts = ensure_object_member(report_record(document), "facts");
    facts[trim(*fact_id)] = value != nullptr ? *value : std::string(kMissingReportFact);
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

Reply report_markdown_handler(const AppState& state, const std::string& id) {
  const std::optional<Json> document = load_workshop(*state.store, id);
  if (!document) return api_error(404, kStageRoutesWorkshopNotFound);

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
