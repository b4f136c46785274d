#include "main/config.hpp"

#include "base/file_io.hpp"
#include "base/text.hpp"

namespace ondrel {
namespace {

constexpr std::uint16_t kDefaultPort = 3456;

std::optional<std::string> unicode_value(const EnvironmentLookup& environment, const char* name) {
  auto value = environment(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::uint16_t port_from_environment(const std::optional<std::string>& value) {
  if (!value) return kDefaultPort;
  return parse_port(*value).value_or(kDefaultPort);
}

ServerConfig read_config(const EnvironmentLookup& environment, std::filesystem::path base_dir) {
  ServerConfig config;
  config.port = port_from_environment(unicode_value(environment, "ONDREL_PORT"));
  config.base_dir = std::move(base_dir);

  const auto data_dir = unicode_value(environment, "ONDREL_DATA_DIR");
  // An empty value names the current folder, for listing and saving alike.
  config.workshops_dir = !data_dir           ? config.base_dir / "data" / "workshops"
                         : data_dir->empty() ? std::filesystem::path(".")
                                             : std::filesystem::path(*data_dir);

  const auto output_dir = unicode_value(environment, "ONDREL_OUTPUT_DIR");
  config.output_dir = output_dir ? std::filesystem::path(*output_dir) : config.base_dir / "output";

  const auto models_dir = unicode_value(environment, "ONDREL_MODELS_DIR");
  // With base "/srv/app" and no variables set, workshops live in "/srv/app/data/workshops" and
  // models in "/srv/app/data/models". A workshops folder of "." has no parent here, which gives
  // "./models".
  config.models_dir = models_dir ? std::filesystem::path(*models_dir)
                                 : parent_folder(config.workshops_dir).value_or(".") / "models";
  return config;
}

}  // namespace ondrel
