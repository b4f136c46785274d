#include "models/hardware_probe.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/file_io.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "models/catalog.hpp"

namespace ondrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOs = "Linux";
constexpr std::string_view kDefaultGpuSummary = "本机 CPU / 独立显卡推理";
// Unreadable memory counts as 16 GB, which falls into the balanced tier.
constexpr std::uint64_t kDefaultMemoryGb = 16;
constexpr std::uint64_t kDefaultCpuCores = 4;
constexpr std::string_view kCpuBrandTemplate = "{} {} ({} 核)";

// Runs as given; it prints "<bytes>|<processor>|<adapter>".
constexpr std::string_view kQueryScript =
    "$m=(Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory; "
    "$c=(Get-CimInstance Win32_Processor | Select-Object -First 1 -ExpandProperty Name); "
    "$g=(Get-CimInstance Win32_VideoController | Select-Object -First 1 -ExpandProperty Name); "
    "Write-Output \"$m|$c|$g\"";
// An edit that changes the script's length stops the build until this figure is changed too.
static_assert(kQueryScript.size() == 260);

constexpr std::string_view kPowerShellNames[] = {"powershell.exe", "pwsh"};

// A memory class with its texts and its two models. The rows are positions in catalog_table, so
// reordering the catalogue changes the recommendation without a compile error.
struct Tier {
  std::uint64_t below_gb;  // the tier holds memory sizes under this figure
  std::string_view name;
  std::string_view label;
  std::size_t recommended_row;
  std::size_t secondary_row;
  std::string_view reason;
};

// Must stay ascending, because tier_for takes the first tier that fits: 13 GB is light, 14 to 23
// balanced, 24 and more high. The light and high reasons spell out their model, so a new
// recommended_row there needs a new text as well.
constexpr Tier kTiers[] = {
    {14, "light", "轻量节能配置", 2, 3,
     "检测到本机为 {} · {} GB 内存，为保证系统流畅极速响应，推荐优先下载最小默认模型 Qwen2.5 "
     "1.5B（约 986 MB）。"},
    {24, "balanced", "均衡主流配置", 1, 3,
     "检测到本机为 {} · {} GB 内存，推荐下载 {}，兼顾流畅响应速度与高质量中文对话生成。"},
    {std::numeric_limits<std::uint64_t>::max(), "high", "高配工作站", 0, 1,
     "检测到本机为 {} · {} GB 内存，算力充裕。推荐下载 Qwen3.5 9B · Q4_K_M（约 6.6 GB），"
     "可获得最佳中文设计思维引导与六章报告撰写质量。"},
};
// The balanced reason names its model through a placeholder of its own.
constexpr std::string_view kBalancedModelText = "Qwen3.5 4B（约 3.4 GB）";

const Tier& tier_for(std::uint64_t memory_gb) {
  for (const Tier& tier : kTiers) {
    if (memory_gb < tier.below_gb) return tier;
  }
  // The last bound is the largest 64-bit value, so only that very figure gets past the loop.
  return kTiers[std::size(kTiers) - 1];
}

// Bytes to whole GiB, halves away from zero, saturating.
std::uint64_t whole_gib(std::uint64_t bytes) {
  // 16710094848 bytes are 15.56 GiB and become 16. Rounding can lift a machine into the next tier:
  // 13.6 GiB counts as 14 and is balanced.
  const double gib = std::round(static_cast<double>(bytes) / 1073741824.0);
  if (gib >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(gib);
}

// Keeps empty pieces, so "a||b" gives "a", "" and "b", and returns at least one piece even for
// empty text. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split_all(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::uint64_t logical_processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell, which must not be cast to a huge unsigned count.
  return count > 0 ? static_cast<std::uint64_t>(count) : kDefaultCpuCores;
}

std::string machine_architecture() {
  struct utsname names {};
  if (::uname(&names) != 0 || names.machine[0] == '\0') return "x86_64";
  return names.machine;
}

// The value after the first "<key>" line's colon, trimmed.
std::optional<std::string> colon_value(std::string_view text, std::string_view key) {
  // The first match wins, which suits cpuinfo, where "model name" is repeated for each processor.
  // The split is at the first colon, so the value may hold further ones.
  for (std::string_view line : split_all(text, '\n')) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_view(line.substr(0, colon)) == key) return trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> meminfo_total_bytes(const fs::path& proc_root) {
  const auto meminfo = read_regular_file(proc_root / "meminfo");
  if (!meminfo) return std::nullopt;
  const auto value = colon_value(*meminfo, "MemTotal");
  if (!value) return std::nullopt;
  // "16318452 kB"
  std::string_view figure = *value;
  const auto blank = figure.find(' ');
  // Only a figure in kB is accepted. Anything else yields no value, and the profile uses its
  // default memory.
  if (blank == std::string_view::npos || trim_view(figure.substr(blank)) != "kB") {
    return std::nullopt;
  }
  const auto kib = parse_unsigned_decimal(figure.substr(0, blank));
  // Checked before multiplying, as the product would otherwise wrap around to a small number.
  if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return *kib * 1024;
}

// Brings a sysfs id into the form used for comparing: "0x030000" with its newline becomes
// "030000". An unreadable file gives an empty string, which matches no class.
std::string hex_id(const fs::path& file) {
  const auto text = read_regular_file(file);
  if (!text) return {};
  std::string id = ascii_lower(trim(*text));
  if (id.rfind("0x", 0) == 0) id.erase(0, 2);
  return id;
}

// "<vendor> <device>" from the PCI name database: vendor lines start in the
// first column, their devices follow indented by one tab.
std::string pci_database_name(std::string_view database, std::string_view vendor,
                              std::string_view device) {
  std::string vendor_name;
  bool in_vendor = false;
  for (std::string_view line : split_all(database, '\n')) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '\t') {
      // The next vendor's line ends our vendor's block, so the device is not in the database.
      if (in_vendor) return {};
      in_vendor = ascii_lower(line.substr(0, 4)) == vendor && line.size() > 4;
      if (in_vendor) vendor_name = trim(line.substr(4));
      continue;
    }
    // A second tab marks a subsystem line, which belongs to the device above it and must not be
    // taken for a device.
    if (in_vendor && line.size() > 5 && line[1] != '\t' &&
        ascii_lower(line.substr(1, 4)) == device) {
      return vendor_name + " " + trim(line.substr(5));
    }
  }
  return {};
}

std::string display_controller_from_sysfs(const ProbeSources& sources) {
  std::vector<fs::path> devices;
  std::error_code error;
  // Stepped by hand: the range form throws when a step fails, and a device
  // folder that cannot be read to its end still names the devices before.
  for (fs::directory_iterator it(sources.sys_root / "bus/pci/devices", error), end;
       !error && it != end; it.increment(error)) {
    devices.push_back(it->path());
  }
  std::sort(devices.begin(), devices.end());
  for (const fs::path& device : devices) {
    // Base class 0x03: VGA, XGA, 3D and other display controllers.
    if (hex_id(device / "class").rfind("03", 0) != 0) continue;
    const std::string vendor_id = hex_id(device / "vendor");
    const std::string device_id = hex_id(device / "device");
    for (const fs::path& file : sources.pci_ids_files) {
      const auto database = read_regular_file(file);
      if (database) return pci_database_name(*database, vendor_id, device_id);
    }
    return {};
  }
  return {};
}

std::string display_controller_from_lspci_command(const ProbeSources& sources) {
  if (!sources.path_list) return {};
  const auto lspci = find_executable("lspci", *sources.path_list);
  if (!lspci) return {};
  SpawnOptions options;
  // "-mm" puts the fields in quotes, and "-nn" adds the class number by which the parser
  // recognises a display controller. Both are needed.
  options.argv = {lspci->string(), "-mm", "-nn"};
  options.out = Stdio::pipe;
  const auto ran = run_process(options);
  // The name ends up in a JSON reply, so output that is not UTF-8 is dropped.
  if (!ran || !is_valid_utf8(ran->out)) return {};
  return display_controller_from_lspci(ran->out);
}

// Drops a trailing " [1234]" that `-nn` appends to names.
std::string_view without_numeric_id(std::string_view text) {
  // Only the last group goes: "Chip [Model] [1234]" becomes "Chip [Model]". Finding " [" first
  // also ensures that back() is not called on empty text.
  const auto open = text.rfind(" [");
  if (open != std::string_view::npos && text.back() == ']') text = text.substr(0, open);
  return text;
}

// Skips what stands outside the quotes, such as the slot address, so field 0 is the class, 1 the
// vendor and 2 the device. An unclosed quote ends the list.
std::vector<std::string_view> quoted_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto open = line.find('"');
    if (open == std::string_view::npos) return fields;
    const auto close = line.find('"', open + 1);
    if (close == std::string_view::npos) return fields;
    fields.push_back(line.substr(open + 1, close - open - 1));
    line.remove_prefix(close + 1);
  }
}

std::optional<std::string> powershell_output(const ProbeSources& sources) {
  if (!sources.path_list) return std::nullopt;
  for (std::string_view name : kPowerShellNames) {
    const auto program = find_executable(name, *sources.path_list);
    if (!program) continue;
    SpawnOptions options;
    options.argv = {program->string(), "-NoProfile", "-Command", std::string(kQueryScript)};
    options.out = Stdio::pipe;
    auto ran = run_process(options);
    // The first program found is the only one run: if it cannot be run, the second name is not
    // tried and the Linux sources are used.
    if (!ran) return std::nullopt;
    return std::move(ran->out);
  }
  return std::nullopt;
}

}  // namespace

Json to_json(const HardwareProfile& p) {
  return Json{{"os", p.os},
              {"arch", p.arch},
              {"isAppleSilicon", p.is_apple_silicon},
              {"cpuBrand", p.cpu_brand},
              {"cpuCores", p.cpu_cores},
              {"memoryGb", p.memory_gb},
              {"gpuSummary", p.gpu_summary},
              {"tier", p.tier},
              {"tierLabel", p.tier_label},
              {"recommendedModelId", p.recommended_model_id},
              {"recommendedModelName", p.recommended_model_name},
              {"recommendedModelSize", p.recommended_model_size},
              {"secondaryModelId", p.secondary_model_id},
              {"reason", p.reason}};
}

std::optional<HardwareFacts> facts_from_query_output(std::string_view output) {
  if (!is_valid_utf8(output)) return std::nullopt;
  const auto pieces = split_all(trim_view(output), '|');
  HardwareFacts facts;
  // split_all returns at least one piece, so index 0 exists. "17179869184|A|B" gives 16 GiB,
  // processor A and adapter B; missing pieces leave their fields empty.
  facts.memory_bytes = parse_unsigned_decimal(trim_view(pieces[0]));
  if (pieces.size() >= 2) facts.cpu_brand = trim(pieces[1]);
  if (pieces.size() >= 3) facts.gpu_name = trim(pieces[2]);
  return facts;
}

// Each fact is read separately, so one missing file does not cost the others.
HardwareFacts facts_from_linux(const ProbeSources& sources) {
  HardwareFacts facts;
  facts.memory_bytes = meminfo_total_bytes(sources.proc_root);
  if (const auto cpuinfo = read_regular_file(sources.proc_root / "cpuinfo")) {
    facts.cpu_brand = colon_value(*cpuinfo, "model name").value_or("");
  }
  facts.gpu_name = display_controller_from_sysfs(sources);
  // lspci means starting a process, so it is run only when sysfs and the name files gave no name.
  if (facts.gpu_name.empty()) facts.gpu_name = display_controller_from_lspci_command(sources);
  return facts;
}

std::string display_controller_from_lspci(std::string_view output) {
  for (std::string_view line : split_all(output, '\n')) {
    const auto fields = quoted_fields(line);
    if (fields.size() < 3) continue;
    const std::string_view klass = fields[0];
    // "-nn" ends the class with its number: "VGA compatible controller [0300]".
    const auto open = klass.rfind('[');
    // "[0300]" yields "03". With a bracket at the very end substr gives an empty text, so the line
    // is skipped.
    if (open == std::string_view::npos || klass.substr(open + 1, 2) != "03") continue;
    return trim(std::string(without_numeric_id(fields[1])) + " " +
                std::string(without_numeric_id(fields[2])));
  }
  return {};
}

// Depends only on its arguments and the catalogue. With empty facts it reports 16 GB, the balanced
// tier, row 1 (Qwen3.5 4B) as the recommendation and row 3 (Qwen3.5 2B) as the second choice.
HardwareProfile hardware_profile(const HardwareFacts& facts, std::uint64_t cpu_cores,
                                 std::string_view arch) {
  HardwareProfile profile;
  profile.os = kOs;
  profile.arch = arch;
  profile.cpu_cores = cpu_cores;
  profile.memory_gb = facts.memory_bytes ? whole_gib(*facts.memory_bytes) : kDefaultMemoryGb;
  profile.cpu_brand = facts.cpu_brand;
  if (profile.cpu_brand.empty()) {
    profile.cpu_brand =
        fill_template(kCpuBrandTemplate, {kOs, arch, std::to_string(profile.cpu_cores)});
  }
  profile.gpu_summary = facts.gpu_name.empty() ? std::string(kDefaultGpuSummary) : facts.gpu_name;

  const Tier& tier = tier_for(profile.memory_gb);
  const CatalogEntry& recommended = catalog_table()[tier.recommended_row];
  profile.tier = tier.name;
  profile.tier_label = tier.label;
  profile.recommended_model_id = recommended.id;
  profile.recommended_model_name = recommended.name;
  profile.recommended_model_size = recommended.size_label;
  profile.secondary_model_id = catalog_table()[tier.secondary_row].id;
  profile.reason = fill_template(
      tier.reason, {profile.cpu_brand, std::to_string(profile.memory_gb), kBalancedModelText});
  return profile;
}

HardwareProfile probe_hardware(const ProbeSources& sources) {
  HardwareFacts facts;
  if (const auto output = powershell_output(sources)) {
    // Output that cannot be read as facts leads to the defaults, not to the Linux sources; those
    // are read only when PowerShell gave no output at all.
    facts = facts_from_query_output(*output).value_or(HardwareFacts{});
  } else {
    facts = facts_from_linux(sources);
  }
  // Processor count and architecture are taken from the running system even when the other facts
  // came from PowerShell.
  return hardware_profile(facts, logical_processors(), machine_architecture());
}

HardwareProfile probe_hardware() {
  ProbeSources sources;
  // Without a PATH neither PowerShell nor lspci is looked for, and only the files remain as
  // sources.
  sources.path_list = process_environment("PATH");
  return probe_hardware(sources);
}

}  // namespace ondrel
