// The download tables' rules: which writes of a job land, pause, replacement.

#include "app/download_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>

#include "models/downloads.hpp"
#include "models/hub_addresses.hpp"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

void set_bytes(DownloadRegistry& registry, const std::string& id, const DownloadJob& job,
               std::uint64_t bytes, bool expect_written) {
  EXPECT_EQ(registry.update(id, job, [&](DownloadEntry& e) { e.downloaded_bytes = bytes; }),
            expect_written);
}

TEST(DownloadRegistry, AFreshEntryStartsDownloadingWithTheRowSize) {
  DownloadRegistry registry;
  DownloadJob job;
  registry.start("sd15-lcm", 3650722201, job);
  const auto entry = registry.find("sd15-lcm");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, "downloading");
  EXPECT_EQ(entry->current_file, "准备连接…");
  EXPECT_EQ(entry->error, "");
  EXPECT_EQ(entry->downloaded_bytes, 0u);
  EXPECT_EQ(entry->total_bytes, 3650722201u);
  EXPECT_EQ(entry->speed_bps, 0u);
}

TEST(DownloadRegistry, OnlyTheLiveOwnerOfAnExistingEntryWrites) {
  DownloadRegistry registry;
  DownloadJob first, second;
  registry.start("m", 10, first);
  set_bytes(registry, "m", first, 1, true);
  set_bytes(registry, "other", first, 1, false);  // no entry: nothing is created
  EXPECT_FALSE(registry.find("other"));

  registry.start("m", 10, second);  // the entry now belongs to `second`
  set_bytes(registry, "m", first, 7, false);
  set_bytes(registry, "m", second, 2, true);

  second.abort();
  set_bytes(registry, "m", second, 3, false);
  EXPECT_EQ(registry.find("m")->downloaded_bytes, 2u);

  DownloadJob third;
  registry.start("gone", 10, third);
  registry.remove("gone");
  set_bytes(registry, "gone", third, 1, false);
  EXPECT_FALSE(registry.find("gone"));
}

TEST(DownloadRegistry, TheJobLeftInTheTaskTableKeepsTheEntryOfOverlappingStarts) {
  // Two starts of one model, each registering its job before it claims the
  // entry; the later registration replaces (and aborts) the earlier job,
  // whichever start then claims the entry last.
  DownloadRegistry registry;
  DownloadTaskTable tasks;
  auto early = std::make_shared<DownloadJob>();
  auto late = std::make_shared<DownloadJob>();
  EXPECT_EQ(tasks.put("m", early), nullptr);
  EXPECT_EQ(tasks.put("m", late), early);
  registry.start("m", 10, *late);
  registry.start("m", 99, *early);  // overtaken: claims nothing
  EXPECT_EQ(registry.find("m")->total_bytes, 10u);
  set_bytes(registry, "m", *late, 4, true);
  set_bytes(registry, "m", *early, 5, false);

  // A start overtaken by a pause leaves the paused entry as it was.
  auto paused = std::make_shared<DownloadJob>();
  (void)tasks.put("m", paused);
  (void)pause_download(registry, tasks, "m");
  registry.start("m", 77, *paused);
  EXPECT_EQ(registry.find("m")->status, "paused");
  EXPECT_EQ(registry.find("m")->downloaded_bytes, 4u);
}

TEST(DownloadRegistry, PauseChangesOnlyADownloadingEntry) {
  DownloadRegistry registry;
  DownloadJob job;
  for (const std::string status : {"downloading", "completed", "error", "paused"}) {
    registry.start(status, 10, job);
    (void)registry.update(status, job, [&](DownloadEntry& e) {
      e.status = status;
      e.error = status == "error" ? "boom" : "";
      e.speed_bps = 99;
    });
    registry.pause(status);
    const auto entry = registry.find(status);
    EXPECT_EQ(entry->status, status == "downloading" ? "paused" : status);
    EXPECT_EQ(entry->speed_bps, status == "downloading" ? 0u : 99u);
    EXPECT_EQ(entry->error, status == "error" ? "boom" : "");
  }
  registry.pause("none");
  EXPECT_FALSE(registry.find("none"));
}

TEST(DownloadTaskTable, APutAbortsAndHandsBackTheJobItReplaces) {
  DownloadTaskTable tasks;
  auto first = std::make_shared<DownloadJob>();
  auto second = std::make_shared<DownloadJob>();
  EXPECT_EQ(tasks.put("m", first), nullptr);
  EXPECT_EQ(tasks.put("m", second), first);
  EXPECT_TRUE(first->aborted());
  EXPECT_FALSE(second->aborted());
  EXPECT_EQ(tasks.take("m"), second);
  EXPECT_EQ(tasks.take("m"), nullptr);
}

TEST(DownloadJob, AJobAbortedBeforeItsLaunchNeverRuns) {
  auto job = std::make_shared<DownloadJob>();
  job->abort();
  bool ran = false;
  DownloadJob::launch(job, [&](const DownloadJob&) { ran = true; });
  job->join();
  EXPECT_FALSE(ran);
}

// A job that works until it is aborted, as a download's transfer does.
void work_until_aborted(const DownloadJob& job, DownloadRegistry& registry,
                        std::promise<void>& started) {
  started.set_value();
  while (!job.aborted()) std::this_thread::sleep_for(1ms);
  // What an aborted job still tries to write is refused.
  (void)registry.update("m", job, [](DownloadEntry& e) { e.status = "completed"; });
}

TEST(PauseDownload, AbortsJoinsAndMarksTheEntryPaused) {
  DownloadRegistry registry;
  DownloadTaskTable tasks;
  auto job = std::make_shared<DownloadJob>();
  registry.start("m", 10, *job);
  (void)tasks.put("m", job);
  std::promise<void> started;
  bool finished = false;
  DownloadJob::launch(job, [&](const DownloadJob& self) {
    work_until_aborted(self, registry, started);
    finished = true;
  });
  started.get_future().wait();

  EXPECT_EQ(pause_download(registry, tasks, "m"), (Json{{"id", "m"}, {"status", "paused"}}));
  EXPECT_TRUE(finished);  // joined before the pause returned
  EXPECT_EQ(registry.find("m")->status, "paused");
  EXPECT_EQ(tasks.take("m"), nullptr);

  EXPECT_EQ(pause_download(registry, tasks, "unknown"),
            (Json{{"id", "unknown"}, {"status", "paused"}}));
  EXPECT_FALSE(registry.find("unknown"));
}

TEST(HubEndpoint, TheHubsOwnAddressOnlyWhenAskedForExactly) {
  const std::string hub(kHubBaseUrl), mirror(kHubMirrorUrl);
  const Json hub_text = hub, slashed = hub + "/", upper = "HTTPS://HUGGINGFACE.CO", empty = "",
             other = "https://example.org", number = 5;
  EXPECT_EQ(choose_hub_endpoint(&hub_text), hub);
  for (const Json* asked : {&slashed, &upper, &empty, &other, &number}) {
    EXPECT_EQ(choose_hub_endpoint(asked), mirror) << *asked;
  }
  EXPECT_EQ(choose_hub_endpoint(nullptr), mirror);
}

}  // namespace
}  // namespace ondrel
