// `make run` on a fresh clone: the dependencies are installed, and the build
// it starts makes only what the application needs, never the tests or the
// benchmarks (hundreds of targets that a user starting the application waits
// for). Read from make's and ninja's own plans, so nothing is built here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string output_of(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(MakeRun, InstallsDependenciesAndBuildsOnlyTheApplication) {
  const std::string src = GLIMARA_SOURCE_DIR, bin = GLIMARA_BINARY_DIR;
  const std::string plan = output_of("make -n -C '" + src + "' run BUILD='" + bin + "'");
  EXPECT_NE(plan.find("scripts/install-deps.sh"), std::string::npos) << plan;

  // The targets of the build step; none named means ninja's default, all.
  std::vector<std::string> targets;
  bool build_step = false;
  std::istringstream lines(plan);
  for (std::string line; std::getline(lines, line);) {
    const auto w = words(line);
    if (w.size() < 3 || w[0] != "cmake" || w[1] != "--build") continue;
    build_step = true;
    for (size_t i = 2; i < w.size(); ++i) {
      if (w[i] != "--target" && w[i] != "-t") continue;
      for (size_t j = i + 1; j < w.size() && w[j][0] != '-'; ++j) targets.push_back(w[j]);
    }
  }
  ASSERT_TRUE(build_step) << plan;
  if (targets.empty()) targets.push_back("all");

  std::string names;
  for (const auto& t : targets) names += " '" + t + "'";
  const std::string commands = output_of("ninja -C '" + bin + "' -t commands" + names);
  ASSERT_NE(commands.find("launcher/glimara"), std::string::npos) << "the application itself is built";
  EXPECT_NE(commands.find("libglimara_media.so"), std::string::npos) << "the media module it loads is built";
  EXPECT_NE(commands.find("libglimara_extras.so"), std::string::npos)
      << "the on-demand module it loads is built";
  size_t extra = 0;
  std::string first;
  std::istringstream cmds(commands);
  for (std::string line; std::getline(cmds, line);) {
    const bool test_or_bench = line.find(src + "/tests/") != std::string::npos ||
                               line.find(src + "/bench/") != std::string::npos ||
                               line.find("googletest") != std::string::npos;
    if (test_or_bench && extra++ == 0) first = line.substr(0, 300);
  }
  EXPECT_EQ(extra, 0u) << "make run builds tests or benchmarks, e.g. " << first;
}

}  // namespace
