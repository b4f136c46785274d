#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/download_registry.hpp"
#include "app/server_config.hpp"
#include "base/engine_process_slot.hpp"
#include "store/workshop_store.hpp"

namespace ondrel {

struct PdfRenders;        // src/pdf: what the PDF renders share
class SynthesizerVoices;  // src/voice: the Mandarin voice of each synthesizer

// The engine processes the server starts itself, one slot each, so that
// start requests for one port start one process only.
struct EngineSlots {
  EngineProcessSlot ollama;
  EngineProcessSlot image;
  EngineProcessSlot voice;
};

// The shared state every handler receives. Built once at start-up; only the
// contents of the two download tables, of the engine slots, of the
// synthesizer voices, of the PDF renders and of the store change afterwards,
// each under its own locks. Workshops are not held here: every request reads
// and writes its file through the store.
struct AppState {
  ServerConfig config;
  std::shared_ptr<WorkshopStore> store;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<DownloadRegistry> downloads;
  std::shared_ptr<DownloadTaskTable> download_tasks;
  std::shared_ptr<EngineSlots> engines;
  std::shared_ptr<SynthesizerVoices> synthesizer_voices;
  std::shared_ptr<PdfRenders> pdf_renders;
};

}  // namespace ondrel
