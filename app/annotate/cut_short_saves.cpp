// Saves cut short. A package is written to a temporary file beside its
// target and renamed over it; where the folder takes no unnamed files (a
// FUSE or network folder) that file has a name, and a process killed before
// the rename leaves it there, the whole edited document in it. A note in the
// recovery folder names each save under way, so the next start can find
// what such a save left and offer it back like the documents kept at the
// end of a session.
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "codecs/decode.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"

namespace orvel_app::annotate {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotePrefix = "saving-";
constexpr const char* kLeftoverSuffix = ".leftover";
constexpr const char* kOriginSuffix = ".origin";

std::string random_hex() {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random = static_cast<uint64_t>(::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 0; i < 16; ++i) out[static_cast<size_t>(i)] = kHex[(random >> (i * 4)) & 0xf];
  return out;
}

// The pid a note's name carries ("saving-<pid>-<hex>"); 0 for another name.
pid_t pid_of_note(const std::string& name) {
  if (!name.starts_with(kNotePrefix)) return 0;
  const std::string rest = name.substr(kNotePrefix.size());
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9) return 0;
  const std::string digits = rest.substr(0, dash);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(digits));
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Whether `leaf` is the temporary name the file writer gives a file written
// to `target` from process `pid`: ".<name>.<pid>.<16 hex>.tmp".
bool is_temp_of(const std::string& leaf, const fs::path& target, pid_t pid) {
  const std::string head = "." + target.filename().string().substr(0, 200) + "." + std::to_string(pid) + ".";
  if (!leaf.starts_with(head) || !leaf.ends_with(".tmp")) return false;
  const std::string hex = leaf.substr(head.size(), leaf.size() - head.size() - 4);
  return hex.size() == 16 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Copies the package at `from` into `folder` under a new name, the owner's
// only; the path written, or none.
std::optional<fs::path> copy_as_kept(const fs::path& from, const fs::path& folder) {
  auto bytes =
      orvel_core::files::read_all(from, orvel_codecs::kMaxDecodedFileBytes, orvel_core::files::Links::Refuse);
  if (!bytes) return std::nullopt;
  if (orvel_core::folders::create_dirs(folder, 0700)) return std::nullopt;
  for (int i = 0; i < 1000; ++i) {
    const fs::path kept = shot_package::next_snip_path(folder);
    const std::error_code ec = orvel_core::files::write_new(kept, *bytes, 0600);
    if (!ec) return kept;
    if (ec != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

SaveUnderWay::SaveUnderWay(const fs::path& target, const fs::path& folder) {
  if (orvel_core::folders::create_dirs(folder, 0700)) return;
  const fs::path note = folder / (std::string(kNotePrefix) + std::to_string(::getpid()) + "-" + random_hex());
  // Not synced: a note lost with the machine's power names a save whose
  // temporary file did not reach the disk either.
  if (orvel_core::files::write_new(note, target.native(), 0600)) return;
  note_ = note;
}

SaveUnderWay::~SaveUnderWay() {
  if (note_.empty()) return;
  std::error_code ec;
  fs::remove(note_, ec);
}

size_t adopt_cut_short_saves(const std::vector<fs::path>& folders) {
  size_t adopted = 0;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const fs::path note = it->path();
      const pid_t pid = pid_of_note(note.filename().string());
      // A save of this process, or of one still running, is under way.
      if (pid <= 0 || pid == ::getpid() || alive(pid)) continue;
      auto text = orvel_core::files::read_all(note, 64 * 1024, orvel_core::files::Links::Refuse);
      const fs::path target = text ? fs::path(*text) : fs::path();
      bool kept_all = true;
      if (!target.empty() && target.is_absolute() && shot_package::is_shot_package_path(target)) {
        std::error_code list_ec;
        for (auto t = fs::directory_iterator(target.parent_path(), list_ec);
             !list_ec && t != fs::directory_iterator(); t.increment(list_ec)) {
          const fs::path temp = t->path();
          std::error_code type_ec;
          if (!is_temp_of(temp.filename().string(), target, pid) || !t->is_regular_file(type_ec) ||
              fs::is_symlink(t->symlink_status(type_ec)))
            continue;
          // Only a whole package: one cut off in its writing holds nothing
          // that opens.
          if (!shot_package::measure_shot_package(temp)) continue;
          const auto kept = copy_as_kept(temp, folders.front());
          if (!kept) {
            kept_all = false;
            continue;
          }
          fs::path origin = *kept;
          origin += kOriginSuffix;
          fs::path leftover = *kept;
          leftover += kLeftoverSuffix;
          (void)orvel_core::files::write_atomic(origin, target.native(), 0600);
          (void)orvel_core::files::write_atomic(leftover, temp.native(), 0600);
          ++adopted;
          std::fprintf(stderr, "A save of %s was cut short; its document is offered back\n", target.c_str());
        }
      }
      // The note goes once what it names is in the recovery folder.
      if (kept_all) {
        std::error_code rm_ec;
        fs::remove(note, rm_ec);
      }
    }
  }
  return adopted;
}

void remove_cut_short_leftover(const fs::path& kept) {
  fs::path note = kept;
  note += kLeftoverSuffix;
  auto text = orvel_core::files::read_all(note, 64 * 1024, orvel_core::files::Links::Refuse);
  std::error_code ec;
  if (text && !text->empty()) {
    const fs::path temp(*text);
    // Only a temporary file of the writer's form, never a link.
    const std::string leaf = temp.filename().string();
    struct stat st {};
    if (temp.is_absolute() && leaf.size() > 5 && leaf.front() == '.' && leaf.ends_with(".tmp") &&
        ::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      fs::remove(temp, ec);
  }
  fs::remove(note, ec);
}

}  // namespace orvel_app::annotate
