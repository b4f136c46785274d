// Writes workshop files as a group's real sessions leave them: the full
// document layout, filled step fields, and each of the six steps carrying a
// long conversation of notes in Chinese, until the pretty-printed file reaches
// the size asked for. The documents start from the server's own new document
// and are written with its pretty writer, so they are byte for byte what a
// save would produce.
//
// usage: make_workshops <folder> <count> <bytes> <id-prefix> [<photos> <photo-bytes>]
// Workshop i (0-based) gets the id <id-prefix> followed by i as two lowercase
// hexadecimal digits. With <photos>, that many whiteboard photos of about
// <photo-bytes> each (JPEG data URLs, as the front end uploads them) are spread
// over the steps' boardPhotos, and notes fill the rest of <bytes>. Prints one
// "<id> <bytes>" line per file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "store/workshop_document.hpp"

namespace {

using ondrel::Json;

constexpr const char* kGroupSays[] = {
    "我们观察到食堂中午排队要二十分钟，很多同学干脆不吃午饭。",
    "访谈了三位住校生，他们都说最烦的是不知道哪个窗口人少。",
    "我们想把问题改成：如何让赶时间的同学在十分钟内吃上热饭？",
    "小组投票选了“预约取餐柜”和“错峰提醒”两个点子，还在犹豫。",
    "原型用纸盒做了一个取餐柜，贴了二维码，准备下午找人试用。",
    "试用的同学说扫码太慢，而且不知道饭菜是不是已经凉了。",
    "老师建议我们把用户画像再具体一点，比如加上课表和通勤时间。",
    "我们补充了一个新的访谈问题：你上一次没吃午饭是什么原因？",
};

constexpr const char* kFacilitatorReplies[] = {
    "很好的观察！请把“二十分钟”这个数据记在便利贴上，并写下你们是在哪一天、哪个时段看到的，"
    "这样后面定义问题时就有了可靠的依据。接下来可以想一想：排队本身是问题，还是排队带来的"
    "“来不及”才是真正的痛点？",
    "三位受访者的共同点非常有价值。建议你们把他们的原话摘录下来，区分“事实”和“感受”两栏，"
    "再用一句话概括这个群体最在意的事情。别忘了追问一句“为什么”，往往第二个答案才是关键。",
    "这个“我们如何可能”的问题已经比较聚焦了。可以检查一下：它是否包含了具体的人群、场景和"
    "期望的结果？如果把“十分钟”改成“下课后到上课前”，会不会更贴近同学们的真实处境？",
    "两个点子都有道理。可以用一张二乘二的图来比较它们：横轴是实现难度，纵轴是对同学们的帮助。"
    "投票之后请每个人说一句理由，这些理由会在后面的测试中变成你们要验证的假设。",
    "纸盒原型非常适合快速测试！试用前请先写下三条你们最想知道的问题，试用时只观察、少解释，"
    "结束后再问对方“最让你犹豫的一步是什么”。记得拍照记录他们使用时的样子。",
    "这条反馈很具体，说明测试是有效的。可以把“扫码太慢”和“不知道饭菜温度”分开记录，"
    "分别想一个最小的改进办法，然后决定下一轮先验证哪一个。迭代的关键是每次只改一处。",
};

constexpr const char* kFieldLabels[] = {"观察到的现象", "目标用户", "关键洞察",
                                        "我们的问题",   "已有资源", "下一步"};

// A step as a group leaves it partway through: some fields filled, the first
// steps confirmed.
void fill_step(Json& record, int step) {
  Json& fields = record["fields"];
  for (int k = 0; k <= step % 4 + 1; ++k) {
    fields[kFieldLabels[(step + k) % 6]] = kGroupSays[(step * 3 + k) % 8];
  }
  record["canConfirm"] = step < 3;
  record["confirmed"] = step < 2;
  record["guideVersion"] = step == 1 ? 2 : 0;
  record["ready"] = step < 3;
}

std::string timestamp(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-11-%02dT%02d:%02d:%02d.%03d+00:00", 3 + n / 3600 % 20,
                1 + n / 60 % 20, n % 60, (n * 7) % 60, 1 + (n * 37) % 999);
  return text;
}

// Base64 that does not repeat within a photo, so that no layer can shortcut
// it, and that is the same from run to run.
std::string photo_data_url(std::size_t bytes, unsigned seed) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string url = "data:image/jpeg;base64,/9j/";
  url.reserve(bytes);
  std::uint32_t state = 2463534242u + seed;
  while (url.size() < bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    url += kDigits[state & 63];
  }
  return url;
}

Json photo_record(int n, std::size_t bytes) {
  char id[48];
  std::snprintf(id, sizeof id, "0b5e%04x-6c1f-4d3a-9e2b-7a8c9d0e1f%02x", n, n & 0xff);
  return Json{{"caption", "第 " + std::to_string(n + 1) + " 张白板照片"},
              {"dataUrl", photo_data_url(bytes, static_cast<unsigned>(n))},
              {"id", id},
              {"name", "线下白板与便利贴照片.jpg"},
              {"uploadedAt", timestamp(n * 97)}};
}

Json workshop(const std::string& id, std::size_t bytes, int photos, std::size_t photo_bytes) {
  Json document = ondrel::new_workshop_document("设计思维工作坊 · 第 1 轮", "午饭不用等",
                                                "李明、王芳、张伟、陈静");
  document["id"] = id;
  document["createdAt"] = document["updatedAt"] = timestamp(0);
  for (int step = 0; step < 6; ++step) fill_step(document["steps"][step], step);
  // Notes go round the six steps, one round at a time, so that every step
  // holds about a sixth of them.
  // The photos are added after the notes: pretty-printing megabytes of photos
  // for every round of notes would take minutes.
  const std::size_t photo_total = static_cast<std::size_t>(photos) * photo_bytes;
  const std::size_t note_bytes = bytes > photo_total ? bytes - photo_total : 0;
  for (int n = 0; ondrel::to_pretty_json(document).size() < note_bytes;) {
    for (std::size_t step = 0; step < 6; ++step, ++n) {
      document["steps"][step]["notes"].push_back(Json{{"aiPowered", n % 3 != 0},
                                                      {"reply", kFacilitatorReplies[n % 6]},
                                                      {"timestamp", timestamp(n + 1)},
                                                      {"value", kGroupSays[n % 8]}});
    }
  }
  for (int p = 0; p < photos; ++p) {
    document["steps"][static_cast<std::size_t>(p % 6)]["boardPhotos"].push_back(
        photo_record(p, photo_bytes));
  }
  return document;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr,
                 "usage: make_workshops <folder> <count> <bytes> <id-prefix> [<photos> "
                 "<photo-bytes>]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int count = std::atoi(argv[2]);
  const auto bytes = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
  const int photos = argc == 7 ? std::atoi(argv[5]) : 0;
  const auto photo_bytes =
      argc == 7 ? static_cast<std::size_t>(std::strtoull(argv[6], nullptr, 10)) : 0;
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%02x", i & 0xff);
    const std::string id = std::string(argv[4]) + suffix;
    const std::string text = ondrel::to_pretty_json(workshop(id, bytes, photos, photo_bytes));
    std::ofstream out(folder / (id + ".json"), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (folder / (id + ".json")).c_str());
      return 1;
    }
    std::printf("%s %zu\n", id.c_str(), text.size());
  }
  return 0;
}
