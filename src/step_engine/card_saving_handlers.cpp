#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/workshop_route.hpp"
#include "step_engine/handlers.hpp"
#include "workflow/steps/route_texts.hpp"
#include "workflow/steps/step_carry_over.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

// Card lists or an owning step that a hand-edited file holds in a shape no
// write can use.
constexpr std::string_view kCardStorageInvalid = "卡片存储结构无效";

// The element at `slot` of the card list `list` ("drafts" or "saved"), or
// nullptr when the list is not an array that long.
const Json* card_slot(const Json& document, std::string_view list, std::uint64_t slot) {
  return find_path(document, {"artifacts", list, static_cast<std::size_t>(slot)});
}
Json* card_slot(Json& document, std::string_view list, std::uint64_t slot) {
  // The reader checked every step of the way; the element is the document's.
  return const_cast<Json*>(card_slot(std::as_const(document), list, slot));
}

}  // namespace

Reply save_artifact_handler(const AppState& state, const std::string& id, std::uint64_t card_idx,
                            const Json& body) {
  // Stored exactly as the front end rendered it.
  const std::string html = text_or(find_key(body, "html"));
  const std::optional<std::size_t> owner = card_owner_step(card_idx);

  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound};
  // A store-made document always has both lists and every step; a hand-edited
  // one that lacks them is refused before anything changes.
  route.check = [&](const Json& document) -> Refusal {
    if (!owner) return std::nullopt;
    if (card_slot(document, "drafts", card_idx) == nullptr ||
        card_slot(document, "saved", card_idx) == nullptr ||
        find_step(document, *owner) == nullptr) {
      return api_error(500, kCardStorageInvalid);
    }
    return std::nullopt;
  };
  // A slot above 9 changes nothing but is saved all the same.
  route.change = [&](Json& document, Json& members) -> Refusal {
    members["ownerStep"] = owner ? static_cast<std::int64_t>(*owner) : std::int64_t{-1};
    if (!owner) return std::nullopt;
    *card_slot(document, "drafts", card_idx) = html;
    *card_slot(document, "saved", card_idx) = html;
    // A changed card changes what its step stands for.
    (*find_step(document, *owner))["confirmed"] = false;
    invalidate_later_steps(document, *owner);
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

}  // namespace ondrel
