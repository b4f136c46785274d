/*
 * Holds the fixed table of models and looks rows up by id. Two builders fill in the fields that
 * follow from a row's kind, so the table itself spells out only what differs from row to row. The
 * table is built on the first call of catalog_table and is const from then on, so the references
 * and pointers handed out stay good while the program runs.
 */
#include "models/catalog.hpp"

#include "models/hub_addresses.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kOllamaPrefix = "ollama:";
constexpr std::string_view kLlmLabel = "文本大模型 (Ollama)";

std::string joined(std::string_view account, std::string_view rest) {
  return std::string(account) + "/" + std::string(rest);
}

// The prefix is added to the id only: "qwen3.5:4b" gives the id "ollama:qwen3.5:4b", while
// ollama_model keeps the bare name that a pull sends.
CatalogEntry ollama_row(std::string model, std::string name, std::string description,
                        std::string size_label, std::uint64_t size_bytes, bool recommended) {
  // Braced initialisers run in the order written, so the id is built from `model` before
  // ollama_model moves it away. Swapping the two would build the id from a moved-from string.
  return CatalogEntry{.id = std::string(kOllamaPrefix) + model,
                      .name = std::move(name),
                      .category = "llm",
                      .category_label = std::string(kLlmLabel),
                      .source = "ollama",
                      .ollama_model = std::move(model),
                      .repo = "",
                      .local_folder = "",
                      .description = std::move(description),
                      .size_label = std::move(size_label),
                      .size_bytes = size_bytes,
                      .recommended = recommended};
}

// For models kept in a folder rather than in Ollama. The folder name doubles as the row's id, so
// renaming a folder also changes the id that requests must send.
CatalogEntry folder_row(std::string folder, std::string source, std::string category,
                        std::string category_label, std::string repo, std::string name,
                        std::string description, std::string size_label, std::uint64_t size_bytes) {
  // `folder` is copied, not moved, because both id and local_folder need it.
  return CatalogEntry{.id = folder,
                      .name = std::move(name),
                      .category = std::move(category),
                      .category_label = std::move(category_label),
                      .source = std::move(source),
                      .ollama_model = "",
                      .repo = std::move(repo),
                      .local_folder = folder,
                      .description = std::move(description),
                      .size_label = std::move(size_label),
                      .size_bytes = size_bytes,
                      .recommended = true};
}

// New rows belong after the first four: the hardware probe takes its recommendations from
// positions 0 to 3, and kCatalogSize has to grow with the table.
std::array<CatalogEntry, kCatalogSize> build_table() {
  return {
      ollama_row(joined(kHubShortHost, "unsloth/Qwen3.5-9B-GGUF:Q4_K_M"), "Qwen3.5 9B · Q4_K_M",
                 "旗舰均衡推荐（Unsloth GGUF · 8K 上下文）· 约 6.6 GB", "约 6.6 GB", 7086696038,
                 true),
      ollama_row("qwen3.5:4b", "Qwen3.5 4B", "更低的内存和时延（Ollama 官方权重）· 约 3.4 GB",
                 "约 3.4 GB", 3650722201, true),
      ollama_row("qwen2.5:1.5b", "Qwen2.5 1.5B · 极速轻量默认模型",
                 "最小开机默认推荐（响应 < 1 秒 · 适合快速问答与 8–12 GB 内存设备）· 约 986 MB",
                 "约 986 MB", 1033895936, true),
      ollama_row("qwen3.5:2b", "Qwen3.5 2B", "轻量极速选项（适合 8–12 GB 内存设备）· 约 2.7 GB",
                 "约 2.7 GB", 2899102924, false),
      ollama_row("mimo-v2.6:9b-q4_K_M", "MiMo-V2.6-Distill-Qwen-9B · Q4_K_M",
                 "推理增强模型（9B 蒸馏版）· 约 6.6 GB", "约 6.6 GB", 7086696038, false),
      ollama_row(joined(kBonsaiOllamaAccount, "bonsai-2.5:27b"), "Bonsai 2.5 27B",
                 "高参数进阶模型（27B · 适合 32 GB+ 内存）· 约 8.3 GB", "约 8.3 GB", 8912057139,
                 false),
      ollama_row("qwen3.5:4b-mlx", "Qwen3.5 4B MLX", "Apple Silicon MLX 加速版 · 约 4.0 GB",
                 "约 4.0 GB", 4294967296, false),
      folder_row("minicpm-o-4.5-4bit", "hf-repo", "voice", "实时全双工语音模型",
                 "openbmb/MiniCPM-o-4_5-int4", "MiniCPM-o 4.5 (4-bit 量化版)",
                 "端到端全双工实时语音 · 约 5.5 GB · 需 8GB+ 显存或 Apple Silicon 16GB+",
                 "约 5.5 GB", 5905580032),
      folder_row("kokoro-v1.1-zh", "bundled", "voice", "开源神经语音播报",
                 joined(kKokoroHubAccount, "Kokoro-82M-v1.1-zh"),
                 "Kokoro v1.1-zh (开源神经中文语音)",
                 "已随 ONDREL.app 内置的高品质开源神经中文语音（音色 zf_001 · Apache 2.0）",
                 "约 200 MB", 209715200),
      folder_row("sd15-lcm", "hf-repo", "image", "本地原型图片引擎",
                 joined(kLcmHubAccount, "LCM_Dreamshaper_v7"),
                 "SD 1.5 + LCM 加速 (LCM Dreamshaper v7)",
                 "第 05 步原型极速出图 · 4～6 步 LCM 加速 · 约 3.4 GB", "约 3.4 GB", 3650722201),
  };
}

}  // namespace

const std::array<CatalogEntry, kCatalogSize>& catalog_table() {
  // The language makes simultaneous first callers wait until one of them has built the table.
  static const std::array<CatalogEntry, kCatalogSize> table = build_table();
  return table;
}

const CatalogEntry* find_catalog_entry(std::string_view id) {
  for (const auto& entry : catalog_table()) {
    // Exact and case-sensitive, prefix included: "qwen3.5:4b" alone finds nothing. Callers must
    // check for null before using the row.
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace ondrel
