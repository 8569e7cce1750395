// Reading and writing speed of the stored-JSON engine on a ~20 MB document
// shaped like the screenshot history, next to Python's json module on the
// same file.
//
//   bench_json [entries]     (default 50000 entries, about 20 MB)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/goals.hpp"
#include "core/folders.hpp"
#include "core/json.hpp"

extern char** environ;

namespace json = orvel_core::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepetitions = 7;

// One history entry's worth of fields, varied enough that no two are alike.
void write_entry(json::Writer& w, std::mt19937_64& rng, size_t i) {
  static constexpr const char* kModes[] = {"display", "window", "area", "scrolling"};
  std::uniform_real_distribution<double> coord(0, 3840);
  char id[40];
  std::snprintf(id, sizeof id, "%08llx-%04x-4%03x-%04x-%012llx", static_cast<unsigned long long>(rng() >> 32),
                static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(rng() & 0xFFF),
                static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned long long>(rng() >> 16));
  std::string stamp = "2024-06-" + std::to_string(10 + i % 18) + " at " + std::to_string(i % 24) + "." +
                      std::to_string(i % 60) + "." + std::to_string(i % 59);
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("path");
  w.string("/home/someone/Pictures/Screenshot " + stamp + ".png");
  w.key("created_at");
  w.u64(1718000000000ull + i * 7919);
  w.key("mode");
  w.string(kModes[i % 4]);
  w.key("capture_rect");
  if (i % 7 == 0) {
    w.null();
  } else {
    w.begin_object();
    w.key("x");
    w.f64(coord(rng));
    w.key("y");
    w.f64(std::round(coord(rng)));
    w.key("width");
    w.f64(coord(rng));
    w.key("height");
    w.f64(std::round(coord(rng) * 4) / 4);
    w.end_object();
  }
  w.key("width");
  w.u64(rng() % 3840);
  w.key("height");
  w.u64(rng() % 2160);
  w.key("scale");
  w.f32(static_cast<float>(1 + (i % 3) * 0.25));
  w.key("offset");
  w.i64(static_cast<int64_t>(rng() % 2000) - 1000);
  w.key("baked");
  w.boolean(i % 3 == 0);
  w.key("note");
  if (i % 11 == 0) {
    w.string(i % 2 ? "Calendar \"Work\"\nline two\tindented" : "浏览器 — 截图");
  } else {
    w.null();
  }
  w.key("tags");
  w.begin_array();
  for (size_t t = 0; t < i % 4; ++t) w.string("tag" + std::to_string(t));
  w.end_array();
  w.end_object();
}

std::string make_document(size_t entries) {
  std::mt19937_64 rng(42);
  json::Writer w;
  w.begin_array();
  for (size_t i = 0; i < entries; ++i) write_entry(w, rng, i);
  w.end_array();
  return w.take();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timing {
  double best;
  double median;
};

template <class F>
Timing time_runs(F&& run) {
  std::vector<double> t;
  for (int i = 0; i < kRepetitions; ++i) {
    auto start = Clock::now();
    if (!run()) return {-1, -1};
    t.push_back(seconds_since(start));
  }
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  ::fstat(fd, &st);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) return std::nullopt;
  return bytes;
}

bool write_file(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

// Runs a program with an argument list (no shell); optionally captures its
// standard output. False when it could not start or did not exit with 0.
bool run_program(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (output) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(pipe_fds[1]);
    if (rc == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
  }
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The interpreter behind "python3" (often a version-manager shim), so that
// start-up measures Python and not the shim.
std::string find_python() {
  std::string out;
  if (!run_program({"python3", "-c", "import sys; print(sys.executable)"}, &out)) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void print_row(const char* what, Timing t, double megabytes) {
  if (t.best < 0) {
    std::printf("  %-34s %s\n", what, "failed");
    return;
  }
  std::printf("  %-34s %9.1f %9.1f %11.1f %11.1f\n", what, t.best * 1e3, t.median * 1e3, megabytes / t.best,
              megabytes / t.median);
}

}  // namespace

int main(int argc, char** argv) {
  size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50000;
  auto dir = orvel_core::folders::private_temp_dir();
  if (!dir) {
    std::fprintf(stderr, "bench_json: no temporary folder: %s\n", dir.error().message().c_str());
    return 1;
  }
  fs::path path = *dir / ("bench-json-" + std::to_string(::getpid()) + ".json");

  std::string text = make_document(entries);
  if (!write_file(path, text)) {
    std::fprintf(stderr, "bench_json: cannot write %s\n", path.c_str());
    return 1;
  }
  double mb = static_cast<double>(text.size()) / 1e6;
  auto check = json::parse(text);
  if (!check || check->items().size() != entries) {
    std::fprintf(stderr, "bench_json: the generated document does not read back: %s\n",
                 check ? "wrong size" : check.error().text().c_str());
    return 1;
  }

  Timing parse_only = time_runs([&] { return json::parse(text).has_value(); });
  Timing read = time_runs([&] {
    auto bytes = read_file(path);
    return bytes && json::parse(*bytes).has_value();
  });
  std::string rewritten;
  Timing write_tree = time_runs([&] {
    json::Writer w;
    w.value(*check);
    rewritten = w.take();
    return true;
  });
  Timing write_entries = time_runs([&] { return !make_document(entries).empty(); });
  Timing write_file_too = time_runs([&] {
    json::Writer w;
    w.value(*check);
    return write_file(path, w.text());
  });

  std::string python = find_python();
  Timing py_start{-1, -1}, py_load{-1, -1};
  if (!python.empty()) {
    py_start = time_runs([&] { return run_program({python, "-c", "pass"}); });
    py_load = time_runs([&] {
      return run_program({python, "-c", "import json,sys; json.load(open(sys.argv[1]))", path.string()});
    });
  }
  std::error_code ec;
  fs::remove(path, ec);

  std::printf("bench_json: %zu entries, %.1f MB\n", entries, mb);
  bench_goal::report(rewritten == text, "the writer's output of the parsed tree identical to the input");
  std::printf("  %-34s %9s %9s %11s %11s\n", "", "best ms", "median ms", "best MB/s", "median MB/s");
  print_row("read: parse (text in memory)", parse_only, mb);
  print_row("read: file + parse", read, mb);
  print_row("write: Writer over parsed tree", write_tree, mb);
  print_row("write: Writer from entries", write_entries, mb);
  print_row("write: Writer + file", write_file_too, mb);
  if (python.empty()) {
    std::printf("  python3 not found: no comparison\n");
  } else {
    print_row("python3 json.load (whole process)", py_load, mb);
    std::printf("  %-34s %9.1f %9.1f   (%s, included in the row above)\n", "python3 -c pass (start-up)",
                py_start.best * 1e3, py_start.median * 1e3, python.c_str());
    if (py_load.best > 0) {
      std::printf("  reading vs python json.load: %.1fx (best file + parse against best python run)\n",
                  py_load.best / read.best);
    }
  }
  return 0;
}
