// Our Fluent reader against the reference parser (@fluent/syntax, run by
// ui/i18n/tools/check-ftl.mjs) on sources that probe the edges of the syntax:
// the same messages in the same order, the same variables, and an error from
// us exactly where the reference makes junk. Constructs the catalogue does
// not use (terms, attributes, references, functions) are errors for us where
// the reference accepts them; only that entry is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ui/i18n/fluent.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace fluent = orvel_ui::i18n::fluent;

const fs::path kTools = fs::path(GLIMARA_SOURCE_DIR) / "ui" / "i18n" / "tools";

struct Sample {
  const char* name;
  const char* source;
  bool supported = true;  // false: the reference accepts what we report
};

const Sample kSamples[] = {
    {"continuation", "a = x\n  b = y\n"},
    {"block_pattern", "m =\n    First\n    second\n"},
    {"blank_line_inside", "m = a\n\n    b\n"},
    {"select", "m = { $x ->\n    [one] A { $y }\n   *[other] B\n}\n"},
    {"nested_placeable", "m = { { $x } }\n"},
    {"escapes", "m = { \"\\u00B7\\\"\\\\\" }\n"},
    {"comment_without_space", "#bad\nm = ok\n"},
    {"four_hashes", "####x\nm = ok\n"},
    {"stray_brace", "m = a } b\nn = ok\n"},
    {"two_defaults", "m = { $x ->\n *[a] A\n *[b] B\n}\nn = ok\n"},
    {"no_default", "m = { $x ->\n [a] A\n}\nn = ok\n"},
    {"variants_same_line", "m = { $x -> *[a] A }\nn = ok\n"},
    {"indented_first_entry", "  b = two\nc = three\n"},
    {"no_value", "m =\nn = ok\n"},
    {"unclosed_placeable", "m = { $x\nn = ok\n"},
    {"unterminated_string", "m = { \"abc }\nn = ok\n"},
    {"bad_number", "m = { 1. }\nn = ok\n"},
    {"placeable_at_column_one", "m = a\n{ $x } b\n"},
    {"junk_recovery",
     "a = { $x ->\n    [one] One\n    [two] Two\n}\nb = fine { $v }\nc = { $oops\n    more junk\nd = fine "
     "too\n"},
    {"numeric_keys", "m = { $x ->\n    [0] zero\n    [-1.5] odd\n   *[other] n\n}\n"},
    {"number_literal", "m = { -1.5 } { 7 }\n"},
    {"crlf", "m = text\r\n    more { $x }\r\n"},
    {"quotes_in_text", "m = \"quoted\" text\n"},
    {"bracket_line", "m = a\n    [b] c\nn = ok\n"},
    {"star_line", "m = a\n    *b\nn = ok\n"},
    {"tight_variables", "m = {$x}{$y}\n"},
    {"spaces_around_arrow", "m = { $x   ->   \n   [a] A\n  *[b] B\n  }\n"},
    {"blank_lines_among_variants", "m = { $x ->\n\n   [a] A\n\n  *[b] B\n}\n"},
    {"block_variant", "m = { $x ->\n   [a]\n     multi { $z }\n     line\n  *[b] B\n}\n"},
    {"string_selector", "m = { \"a\" ->\n   [a] A\n  *[b] B\n}\n"},
    {"nested_select", "m = { $x ->\n   [a] { $y ->\n      [c] C\n     *[d] D\n   }\n  *[b] B\n}\n"},
    {"selector_on_next_line", "m = {\n  $x ->\n   [a] A\n  *[b] B\n}\n"},
    {"empty_placeable", "m = { }\nn = ok\n"},
    {"id_with_digits_and_underscore", "a_1-b2 = x\n"},
    {"bad_id_start", "1a = x\nn = ok\n"},
    {"trailing_spaces_no_newline", "m = x   "},
    {"only_spaces_after_equals", "m =    \nn = ok\n"},
    {"term", "-term = x\nm = ok\n", false},
    {"term_reference", "m = { -term }\nn = ok\n", false},
    {"message_reference", "m = { other }\nn = ok\n", false},
    {"function", "m = { NUMBER($x) }\nn = ok\n", false},
    {"attribute", "m = x\n    .attr = { $y }\nn = ok\n", false},
};

struct Entry {
  std::string id;
  std::vector<std::string> variables;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs node on the tool with the files, output into files (a big report
// cannot stall the child on a full pipe).
std::string run_reference(const fs::path& dir, std::string* err) {
  const fs::path out = dir / "out.json", errf = dir / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {"node", (kTools / "check-ftl.mjs").string(), (dir / "samples").string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "node", &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    *err = "could not start node: " + std::string(std::strerror(rc));
    return {};
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *err = read_file(errf);
  return read_file(out);
}

TEST(I18nReference, OurReaderAgreesWithTheReferenceParser) {
  ASSERT_TRUE(fs::exists(kTools / "node_modules" / "@fluent" / "syntax"))
      << "the reference Fluent parser is not installed: run scripts/install-deps.sh";
  char pattern[] = "/tmp/glimara-ftl-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "samples");
  for (const auto& s : kSamples) {
    std::ofstream(dir / "samples" / (std::string(s.name) + ".ftl"), std::ios::binary) << s.source;
  }
  std::string err;
  const std::string out = run_reference(dir, &err);
  QJsonParseError perr{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &perr);
  ASSERT_EQ(perr.error, QJsonParseError::NoError) << err;
  const QJsonObject files = doc.object();

  for (const auto& s : kSamples) {
    SCOPED_TRACE(s.name);
    const QJsonObject f =
        files.value(QString::fromStdString((dir / "samples" / (std::string(s.name) + ".ftl")).string()))
            .toObject();
    ASSERT_FALSE(f.isEmpty());
    std::vector<Entry> reference;
    for (const auto& m : f.value("messages").toArray()) {
      const QJsonObject o = m.toObject();
      Entry e{o.value("id").toString().toStdString(), {}};
      for (const auto& v : o.value("variables").toArray()) e.variables.push_back(v.toString().toStdString());
      reference.push_back(e);
    }
    const bool reference_junk = !f.value("junk").toArray().isEmpty();

    const auto ours = fluent::parse(s.source);
    std::vector<Entry> mine;
    for (const auto& m : ours.messages) mine.push_back({m.id, fluent::variables(m)});
    auto ids = [](const std::vector<Entry>& v) {
      std::vector<std::string> out;
      for (const auto& e : v) out.push_back(e.id);
      return out;
    };

    if (s.supported) {
      EXPECT_EQ(!ours.errors.empty(), reference_junk) << fluent::describe(ours.errors);
      ASSERT_EQ(ids(mine), ids(reference));
      for (std::size_t k = 0; k < mine.size(); ++k)
        EXPECT_EQ(mine[k].variables, reference[k].variables) << mine[k].id;
    } else {
      // The reference reads it all; we lose only the first entry, the one
      // we do not support.
      EXPECT_FALSE(reference_junk);
      EXPECT_EQ(ours.errors.size(), 1u);
      std::vector<std::string> expected = ids(reference);
      ASSERT_FALSE(expected.empty());
      expected.erase(expected.begin());
      EXPECT_EQ(ids(mine), expected);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
