#pragma once

// What the machine offers (memory, processor, graphics adapter) and which
// chat model of the catalogue suits it. Never fails: a fact that cannot be
// read keeps its default.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace ondrel {

struct HardwareProfile {
  std::string os;
  std::string arch;
  bool is_apple_silicon = false;
  std::string cpu_brand;
  std::uint64_t cpu_cores = 0;
  std::uint64_t memory_gb = 0;
  std::string gpu_summary;
  std::string tier;  // "light", "balanced" or "high"
  std::string tier_label;
  std::string recommended_model_id;
  std::string recommended_model_name;
  std::string recommended_model_size;
  std::string secondary_model_id;
  std::string reason;
};

// The object the catalogue listing answers under "hardware".
Json to_json(const HardwareProfile& profile);

// What one look at the machine found; what is missing keeps its default.
struct HardwareFacts {
  std::optional<std::uint64_t> memory_bytes;
  std::string cpu_brand;
  std::string gpu_name;
};

// The PowerShell query's output ("<bytes>|<processor>|<adapter>"); nullopt
// when it is not UTF-8, so that every default holds.
std::optional<HardwareFacts> facts_from_query_output(std::string_view output);

// Where the facts are looked for; the defaults are the machine's own.
struct ProbeSources {
  std::optional<std::string> path_list;  // PATH, for PowerShell and lspci
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path sys_root = "/sys";
  // The PCI name database, first one present wins.
  std::vector<std::filesystem::path> pci_ids_files = {"/usr/share/misc/pci.ids",
                                                      "/usr/share/hwdata/pci.ids"};
};

// Without PowerShell: MemTotal of meminfo, the first "model name" of
// cpuinfo, and the first display controller's name.
HardwareFacts facts_from_linux(const ProbeSources& sources);

// The name of the first display controller that `lspci -mm -nn` lists.
std::string display_controller_from_lspci(std::string_view output);

// The tier, the recommendation and the reason for these facts.
HardwareProfile hardware_profile(const HardwareFacts& facts, std::uint64_t cpu_cores,
                                 std::string_view arch);

// PowerShell when PATH holds one (run with the query, its output alone
// counts), else the Linux sources. Blocks until PowerShell has ended.
HardwareProfile probe_hardware(const ProbeSources& sources);
HardwareProfile probe_hardware();

}  // namespace ondrel
