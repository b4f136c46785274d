#include "main/routes.hpp"

#include "base/text.hpp"
#include "image/handlers.hpp"
#include "main/handlers.hpp"
#include "models/handlers.hpp"
#include "ollama/handlers.hpp"
#include "pdf/handlers.hpp"
#include "step_engine/handlers.hpp"
#include "voice/handlers.hpp"
#include "workflow/handlers.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kForeignRequest = "拒绝非本机来源的请求";

// "http://" and a loopback host, with or without a port.
bool is_loopback_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  return origin.size() > kScheme.size() &&
         ascii_iequals(origin.substr(0, kScheme.size()), kScheme) &&
         is_loopback_host(origin.substr(kScheme.size()));
}

// A page elsewhere may send a request that needs no preflight (the step enter
// takes no body) to this machine: such requests come with an `Origin` that is
// not this machine's, or are marked cross-site by the browser. Reads stay
// open to every page: the PDF export's browser fetches its page and the
// page's pictures from this server.
bool sent_by_a_foreign_page(const RequestHead& head) {
  // These two methods skip the tests below, so a handler that changes anything must not be
  // registered under GET.
  if (head.method == "GET" || head.method == "HEAD") return false;
  const std::string* origin = head.header("Origin");
  // A missing `Origin` proves nothing, since clients other than browsers usually send none; the
  // decision then passes to the next header.
  if (origin != nullptr && !is_loopback_origin(*origin)) return true;
  const std::string* fetch_site = head.header("Sec-Fetch-Site");
  // Other values such as "same-origin" or "none" are let through, and so is a request without the
  // header.
  return fetch_site != nullptr && ascii_iequals(*fetch_site, "cross-site");
}

// Refuses requests addressed to any name but this machine's, so that a page
// elsewhere cannot reach the server through a rebound DNS name, and requests
// that a page elsewhere sent.
Refusal refuse_foreign_requests(const RequestHead& head) {
  const std::string* host = head.header("Host");
  const bool foreign_host = host != nullptr && !is_loopback_host(*host);
  if (!foreign_host && !sent_by_a_foreign_page(head)) return std::nullopt;
  return api_error(403, kForeignRequest);
}

}  // namespace

Router build_router(std::shared_ptr<const AppState> shared_state) {
  Router router({"idx", "card_idx"});
  router.set_guard(refuse_foreign_requests);
  // Handlers hold the state for the life of the router.
  auto bind = [shared_state](auto handler) {
    return [shared_state, handler](const HandlerInput& in) { return handler(*shared_state, in); };
  };
  using In = const HandlerInput&;
  using enum RouteInput;

  router.add("GET", "/api/health", none,
             bind([](const AppState& st, In) { return health_handler(st); }),
             /*run_inline=*/true);
  router.add("GET", "/api/engine/status", query,
             bind([](const AppState& st, In in) { return engine_status_handler(st, in.query); }));
  router.add("POST", "/api/engine/start", json_body,
             bind([](const AppState& st, In in) { return engine_start_handler(st, in.body); }));
  router.add("GET", "/api/voice/status", query,
             bind([](const AppState& st, In in) { return voice_status_handler(st, in.query); }));
  router.add("POST", "/api/voice/start", json_body,
             bind([](const AppState& st, In in) { return voice_start_handler(st, in.body); }));
  router.add("POST", "/api/voice/tts", json_body,
             bind([](const AppState& st, In in) { return tts_handler(st, in.body); }));
  router.add("GET", "/api/image/status", query,
             bind([](const AppState& st, In in) { return image_status_handler(st, in.query); }));
  router.add("POST", "/api/image/start", json_body,
             bind([](const AppState& st, In in) { return image_start_handler(st, in.body); }));
  router.add("GET", "/api/models/catalog", query,
             bind([](const AppState& st, In in) { return model_catalog_handler(st, in.query); }));
  router.add("POST", "/api/models/download", json_body,
             bind([](const AppState& st, In in) { return start_download_handler(st, in.body); }));
  router.add("POST", "/api/models/pause", json_body,
             bind([](const AppState& st, In in) { return pause_download_handler(st, in.body); }));
  router.add("POST", "/api/models/delete", json_body,
             bind([](const AppState& st, In in) { return delete_model_handler(st, in.body); }));
  router.add("POST", "/api/export/pdf", json_body,
             bind([](const AppState& st, In in) { return export_pdf_handler(st, in.body); }));
  // A page in memory: answered on the io threads, so that a browser whose
  // render holds a pool thread never waits for another one to get its page.
  router.add("GET", "/api/export/pdf/page/:token", none, bind([](const AppState& st, In in) {
               return print_page_handler(st, in.text_param("token"));
             }),
             /*run_inline=*/true);
  router.add("GET", "/api/workshops", none,
             bind([](const AppState& st, In) { return list_workshops_handler(st); }));
  router.add("POST", "/api/workshops", json_body,
             bind([](const AppState& st, In in) { return create_workshop_handler(st, in.body); }));
  router.add("GET", "/api/workshops/:id", none, bind([](const AppState& st, In in) {
               return get_workshop_handler(st, in.text_param("id"));
             }));
  router.add("PATCH", "/api/workshops/:id", json_body, bind([](const AppState& st, In in) {
               return update_workshop_handler(st, in.text_param("id"), in.body);
             }));
  router.add("DELETE", "/api/workshops/:id", none, bind([](const AppState& st, In in) {
               return delete_workshop_handler(st, in.text_param("id"));
             }));
  router.add("POST", "/api/workshops/:id/steps/:idx/enter", none,
             bind([](const AppState& st, In in) {
               return enter_step_handler(st, in.text_param("id"), in.index_param("idx"));
             }));
  router.add("POST", "/api/workshops/:id/steps/:idx/message", json_body,
             bind([](const AppState& st, In in) {
               return step_message_handler(st, in.text_param("id"), in.index_param("idx"), in.body);
             }));
  router.add("POST", "/api/workshops/:id/steps/:idx/action", json_body,
             bind([](const AppState& st, In in) {
               return handle_step_action(st, in.text_param("id"), in.index_param("idx"), in.body);
             }));
  router.add("POST", "/api/workshops/:id/steps/:idx/voice-duplex", json_body,
             bind([](const AppState& st, In in) {
               return voice_duplex_handler(st, in.text_param("id"), in.index_param("idx"), in.body);
             }));
  router.add("POST", "/api/workshops/:id/steps/4/generate-image", json_body,
             bind([](const AppState& st, In in) {
               return generate_prototype_image(st, in.text_param("id"), in.body);
             }));
  router.add("PUT", "/api/workshops/:id/artifacts/:card_idx", json_body,
             bind([](const AppState& st, In in) {
               return save_artifact_handler(st, in.text_param("id"), in.index_param("card_idx"),
                                            in.body);
             }));
  router.add("POST", "/api/workshops/:id/report/fact", json_body,
             bind([](const AppState& st, In in) {
               return report_fact_handler(st, in.text_param("id"), in.body);
             }));
  router.add("POST", "/api/workshops/:id/report/generate", json_body,
             bind([](const AppState& st, In in) {
               return generate_report_handler(st, in.text_param("id"), in.body);
             }));
  router.add("GET", "/api/workshops/:id/report/markdown", none, bind([](const AppState& st, In in) {
               return report_markdown_handler(st, in.text_param("id"));
             }));
  router.add("PUT", "/api/workshops/:id/report", json_body, bind([](const AppState& st, In in) {
               return save_report_handler(st, in.text_param("id"), in.body);
             }));
  router.set_fallback(
      bind([](const AppState& st, In in) { return static_fallback_handler(st, in.path); }));
  return router;
}

}  // namespace ondrel
