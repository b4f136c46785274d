// The hardware probe: PowerShell's line, the Linux sources, tiers and texts.

#include "models/hardware_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

constexpr std::string_view kDefaultGpu = "本机 CPU / 独立显卡推理";

HardwareProfile profile_of_output(std::string_view output) {
  return hardware_profile(facts_from_query_output(output).value_or(HardwareFacts{}), 8, "x86_64");
}

TEST(HardwareProbe, ReadsThePowerShellLine) {
  struct Case {
    std::string output;
    std::uint64_t memory_gb;
    std::string tier, cpu, gpu;
  };
  const std::string from_template = "Linux x86_64 (8 核)";
  const Case cases[] = {
      {"17179869184|Intel(R) Core(TM) i7|NVIDIA GeForce RTX 3060\r\n", 16, "balanced",
       "Intel(R) Core(TM) i7", "NVIDIA GeForce RTX 3060"},
      {"25769803776|c|g", 24, "high", "c", "g"},
      {"14495514624|c|g", 14, "balanced", "c", "g"},  // 13.5 GiB rounds up
      {"14495514623|c|g", 13, "light", "c", "g"},
      {"8589934592|c|g", 8, "light", "c", "g"},
      {"+8589934592|c|g", 8, "light", "c", "g"},
      {" 8589934592 |  padded cpu  | gpu |ignored", 8, "light", "padded cpu", "gpu"},
      {"8589934592|c|Radeon | Pro", 8, "light", "c", "Radeon"},
      {"||", 16, "balanced", from_template, std::string(kDefaultGpu)},
      {"34359738368", 32, "high", from_template, std::string(kDefaultGpu)},
      {"8589934592|c| ", 8, "light", "c", std::string(kDefaultGpu)},
      {"-8589934592|c|g", 16, "balanced", "c", "g"},
      {"8589934592.0|c|g", 16, "balanced", "c", "g"},
      {"8.5e9|c|g", 16, "balanced", "c", "g"},
      {"8589934592 B|c|g", 16, "balanced", "c", "g"},
      {"99999999999999999999|c|g", 16, "balanced", "c", "g"},
      {"", 16, "balanced", from_template, std::string(kDefaultGpu)},
      {"8589934592|\xff|g", 16, "balanced", from_template, std::string(kDefaultGpu)},
  };
  for (const Case& c : cases) {
    const HardwareProfile p = profile_of_output(c.output);
    EXPECT_EQ(p.memory_gb, c.memory_gb) << c.output;
    EXPECT_EQ(p.tier, c.tier) << c.output;
    EXPECT_EQ(p.cpu_brand, c.cpu) << c.output;
    EXPECT_EQ(p.gpu_summary, c.gpu) << c.output;
    EXPECT_EQ(p.os, "Linux");
    EXPECT_EQ(p.cpu_cores, 8u);
  }
}

TEST(HardwareProbe, EachTierNamesItsModelsAndReason) {
  const HardwareProfile light = profile_of_output("8589934592|CPU X|g");
  EXPECT_EQ(light.tier_label, "轻量节能配置");
  EXPECT_EQ(light.recommended_model_id, "ollama:qwen2.5:1.5b");
  EXPECT_EQ(light.recommended_model_name, "Qwen2.5 1.5B · 极速轻量默认模型");
  EXPECT_EQ(light.recommended_model_size, "约 986 MB");
  EXPECT_EQ(light.secondary_model_id, "ollama:qwen3.5:2b");
  EXPECT_EQ(light.reason,
            "检测到本机为 CPU X · 8 GB 内存，为保证系统流畅极速响应，推荐优先下载最小默认模型 "
            "Qwen2.5 1.5B（约 986 MB）。");

  const HardwareProfile balanced = profile_of_output("17179869184|{} CPU|g");
  EXPECT_EQ(balanced.tier_label, "均衡主流配置");
  EXPECT_EQ(balanced.recommended_model_id, "ollama:qwen3.5:4b");
  EXPECT_EQ(balanced.secondary_model_id, "ollama:qwen3.5:2b");
  // What was filled in is never filled again.
  EXPECT_EQ(balanced.reason,
            "检测到本机为 {} CPU · 16 GB 内存，推荐下载 Qwen3.5 4B（约 3.4 GB），"
            "兼顾流畅响应速度与高质量中文对话生成。");

  const HardwareProfile high = profile_of_output("68719476736|CPU Y|g");
  EXPECT_EQ(high.tier_label, "高配工作站");
  EXPECT_EQ(high.recommended_model_id, "ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M");
  EXPECT_EQ(high.recommended_model_name, "Qwen3.5 9B · Q4_K_M");
  EXPECT_EQ(high.secondary_model_id, "ollama:qwen3.5:4b");
  EXPECT_EQ(high.reason,
            "检测到本机为 CPU Y · 64 GB 内存，算力充裕。推荐下载 Qwen3.5 9B · Q4_K_M（约 6.6 "
            "GB），可获得最佳中文设计思维引导与六章报告撰写质量。");

  const Json json = to_json(high);
  EXPECT_EQ(json.size(), 14u);
  EXPECT_EQ(json.at("isAppleSilicon"), false);
  EXPECT_EQ(json.at("memoryGb"), 64);
}

// A /proc and /sys below a temporary folder.
struct FakeMachine {
  TempFolder root{"ondrel-probe-"};
  ProbeSources sources() const {
    ProbeSources s;
    s.path_list = (root.path() / "no-bin").string();
    s.proc_root = root.path() / "proc";
    s.sys_root = root.path() / "sys";
    s.pci_ids_files = {root.path() / "missing.ids", root.path() / "pci.ids"};
    return s;
  }
  void file(const fs::path& relative, std::string_view text) const {
    fs::create_directories((root.path() / relative).parent_path());
    write_file(root.path() / relative, text);
  }
  void pci_device(const std::string& slot, std::string_view klass, std::string_view vendor,
                  std::string_view device) const {
    const fs::path dir = fs::path("sys/bus/pci/devices") / slot;
    file(dir / "class", std::string(klass) + "\n");
    file(dir / "vendor", std::string(vendor) + "\n");
    file(dir / "device", std::string(device) + "\n");
  }
};

TEST(HardwareProbe, LinuxSourcesGiveTheSameFacts) {
  FakeMachine machine;
  machine.file("proc/meminfo", "MemTotal:       16318452 kB\nMemFree:  1000 kB\n");
  machine.file("proc/cpuinfo",
               "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800H\n\n"
               "processor\t: 1\nmodel name\t: second\n");
  machine.pci_device("0000:00:00.0", "0x060000", "0x8086", "0x0d57");  // a bridge
  machine.pci_device("0000:00:03.0", "0x030200", "0x10de", "0x2520");  // the second display
  machine.pci_device("0000:00:02.0", "0x030000", "0x8086", "0x5916");
  machine.file("pci.ids",
               "# comment\n10de  NVIDIA Corporation\n\t2520  GA106M\n8086  Intel Corporation\n"
               "\t0d57  Bridge\n\t5916  HD Graphics 620\n\t\t17aa 2245  ThinkPad\n");

  const HardwareFacts facts = facts_from_linux(machine.sources());
  EXPECT_EQ(facts.memory_bytes, std::uint64_t{16318452} * 1024);
  EXPECT_EQ(facts.cpu_brand, "AMD Ryzen 7 5800H");
  EXPECT_EQ(facts.gpu_name, "Intel Corporation HD Graphics 620");
  EXPECT_EQ(hardware_profile(facts, 8, "x86_64").memory_gb, 16u);
}

TEST(HardwareProbe, LinuxFactsThatCannotBeReadKeepTheirDefaults) {
  FakeMachine bare;
  const HardwareFacts none = facts_from_linux(bare.sources());
  EXPECT_FALSE(none.memory_bytes);
  EXPECT_EQ(none.cpu_brand, "");
  EXPECT_EQ(none.gpu_name, "");

  FakeMachine odd;
  odd.file("proc/meminfo", "MemTotal: 16318452 MB\n");
  odd.file("proc/cpuinfo", "processor\t: 0\nFeatures\t: fp asimd\n");
  odd.pci_device("0000:00:02.0", "0x030000", "0x8086", "0x5916");  // no name database
  const HardwareFacts unreadable = facts_from_linux(odd.sources());
  EXPECT_FALSE(unreadable.memory_bytes);
  EXPECT_EQ(unreadable.cpu_brand, "");
  EXPECT_EQ(unreadable.gpu_name, "");
  const HardwareProfile p = hardware_profile(unreadable, 4, "aarch64");
  EXPECT_EQ(p.memory_gb, 16u);
  EXPECT_EQ(p.cpu_brand, "Linux aarch64 (4 核)");
  EXPECT_EQ(p.arch, "aarch64");
  EXPECT_EQ(p.gpu_summary, kDefaultGpu);
}

TEST(HardwareProbe, LspciNamesTheFirstDisplayController) {
  const std::string output =
      "00:00.0 \"Host bridge [0600]\" \"Intel Corporation [8086]\" \"Xeon [0d57]\" -r02\n"
      "00:02.0 \"VGA compatible controller [0300]\" \"Intel Corporation [8086]\" "
      "\"HD Graphics 620 [5916]\" -r02 \"Lenovo [17aa]\" \"ThinkPad [2245]\"\n"
      "01:00.0 \"3D controller [0302]\" \"NVIDIA Corporation [10de]\" \"GA106M [2520]\"\n";
  EXPECT_EQ(display_controller_from_lspci(output), "Intel Corporation HD Graphics 620");
  EXPECT_EQ(display_controller_from_lspci(output.substr(output.find("01:00.0"))),
            "NVIDIA Corporation GA106M");
  EXPECT_EQ(display_controller_from_lspci(output.substr(0, output.find('\n'))), "");
}

// A stand-in PowerShell that records its arguments and prints `line`.
void fake_powershell(const fs::path& path, const fs::path& record, std::string_view line) {
  fs::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       record.string() + "'\nprintf '%s\\r\\n' '" + std::string(line) + "'\n");
  ::chmod(path.c_str(), 0755);
}

TEST(HardwareProbe, RunsPowerShellWithTheQueryAndTakesItsLineAlone) {
  FakeMachine machine;
  machine.file("proc/meminfo", "MemTotal:       8000000 kB\n");  // not looked at
  const fs::path bin = machine.root.path() / "bin";
  const fs::path record = machine.root.path() / "args.txt";
  fake_powershell(bin / "pwsh", record, "25769803776|Fake CPU|Fake GPU");
  ProbeSources sources = machine.sources();
  sources.path_list = "relative:" + bin.string();

  const HardwareProfile p = probe_hardware(sources);
  EXPECT_EQ(p.memory_gb, 24u);
  EXPECT_EQ(p.cpu_brand, "Fake CPU");
  EXPECT_EQ(p.gpu_summary, "Fake GPU");
  const std::string args = test::read_file(record);
  EXPECT_EQ(args.substr(0, 21), "-NoProfile\n-Command\n$");
  EXPECT_EQ(args.size(), 21 + 260 - 1 + 1);  // the one-line script and its break
  EXPECT_NE(args.find("Write-Output \"$m|$c|$g\"\n"), std::string::npos);

  // powershell.exe goes first when both are there; its empty output keeps
  // every default rather than falling back to /proc.
  fake_powershell(bin / "powershell.exe", record, "");
  const HardwareProfile empty = probe_hardware(sources);
  EXPECT_EQ(empty.memory_gb, 16u);
  EXPECT_EQ(empty.gpu_summary, kDefaultGpu);
}

}  // namespace
}  // namespace ondrel
