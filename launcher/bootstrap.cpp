#include "launcher/bootstrap.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"
#include "icons/brand.hpp"
#include "ui/i18n/resources.hpp"
#include "ui/shell/instance_wire.hpp"
#include "updater/layout.hpp"

extern char** environ;

namespace orvel_launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "glimara.desktop";
constexpr std::string_view kIconName = "glimara";
// Only the scheme Glimara opens: links of any other scheme are no commands
// of ours, and the desktop should offer them to whoever handles them.
constexpr const char* kHandledTypes[] = {"x-scheme-handler/glimara", "application/x-glimara-shot"};
// Schemes an earlier version made Glimara the handler of.
constexpr std::string_view kFormerSchemes[] = {"x-scheme-handler/pelmora=", "x-scheme-handler/orvel="};

constexpr std::string_view kMimeXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-glimara-shot">
    <comment>Glimara Screenshot Annotation</comment>
    <sub-class-of type="application/zip"/>
    <glob pattern="*.snip"/>
    <glob pattern="*.annot"/>
  </mime-type>
</mime-info>
)";

void warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; empty when
// there is no home folder either.
fs::path data_home() {
  if (const char* v = std::getenv("XDG_DATA_HOME"); v && v[0] == '/') return v;
  const fs::path home = orvel_core::folders::home();
  return home.empty() ? fs::path() : home / ".local" / "share";
}

fs::path config_home() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && v[0] == '/') return v;
  const fs::path home = orvel_core::folders::home();
  return home.empty() ? fs::path() : home / ".config";
}

enum class Write { Unchanged, Written, Failed };

// Writes `bytes` to `path` (atomically, creating its folder) unless the file
// already holds exactly these bytes.
Write write_if_changed(const fs::path& path, std::string_view bytes, std::string& error) {
  if (auto current = orvel_core::files::read_all(path); current && *current == bytes) return Write::Unchanged;
  if (auto ec = orvel_core::folders::create_dirs(path.parent_path()); ec) {
    error = ec.message();
    return Write::Failed;
  }
  if (auto ec = orvel_core::files::write_atomic(path, bytes, 0644); ec) {
    error = ec.message();
    return Write::Failed;
  }
  return Write::Written;
}

// True when `tool` is an executable file in one of the PATH folders.
bool on_path(const char* tool) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && ::access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Runs a tool with an argument list (found on PATH), standard streams
// inherited, and waits for it. The outcome text is empty on success.
std::string run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::strerror(rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  return "signal: " + std::to_string(WTERMSIG(status));
}

std::string menu_text(bool zh, std::string_view id) {
  namespace i18n = orvel_ui::i18n;
  const i18n::LanguageId locale = zh ? i18n::zh_cn() : i18n::en_us();
  for (const i18n::Resource& r : i18n::resources(locale)) {
    if (r.name != "menu") continue;
    i18n::fluent::Bundle bundle(locale);
    bundle.add(i18n::fluent::parse(r.text));
    if (auto text = bundle.format(id, {})) return *text;
  }
  return std::string(id);
}

// A value of a desktop entry key: the general escapes, and a line break
// (never expected in these texts) cut off.
std::string entry_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') break;
    if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// The icon: the brand logo kept byte for byte in our data folder, and the
// hicolor sizes, drawn when the program was built, written when the logo
// changed or a size is missing.
bool install_icons(const fs::path& data) {
  std::string error;
  const auto logo = orvel_icons::brand::logo_png();
  const std::string_view logo_bytes(reinterpret_cast<const char*>(logo.data()), logo.size());
  const fs::path source = data / "Glimara" / "logo-fine.png";
  const Write wrote = write_if_changed(source, logo_bytes, error);
  if (wrote == Write::Failed) {
    warn("could not write the application icon " + source.string() + ": " + error +
         "; the application list may show no icon");
    return false;
  }
  bool any = wrote == Write::Written;
  const fs::path hicolor = data / "icons" / "hicolor";
  for (int side : orvel_icons::brand::kLogoIconSides) {
    const std::string size_dir = std::to_string(side) + "x" + std::to_string(side);
    const fs::path png_path = hicolor / size_dir / "apps" / (std::string(kIconName) + ".png");
    std::error_code ec;
    if (wrote == Write::Unchanged && fs::is_regular_file(png_path, ec)) continue;
    const auto png = orvel_icons::brand::logo_icon_png(side);
    if (write_if_changed(png_path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                         error) == Write::Failed) {
      warn("could not write " + png_path.string() + ": " + error +
           "; the application list may keep an old icon");
      return any;
    }
    any = true;
  }
  return any;
}

// True when the user's mimeapps.list already names our entry as the default
// handler of glimara: links.
bool handler_is_ours() {
  const fs::path list = config_home() / "mimeapps.list";
  auto text = orvel_core::files::read_all(list);
  if (!text) return false;
  return text->find("x-scheme-handler/glimara=" + std::string(kEntryName)) != std::string::npos;
}

// Takes our entry out of the user's mimeapps.list lines for the schemes an
// earlier version registered; another program's entries there stay.
void forget_former_schemes() {
  const fs::path list = config_home() / "mimeapps.list";
  auto text = orvel_core::files::read_all(list);
  if (!text) return;
  std::string out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::string kept(line);
    for (std::string_view key : kFormerSchemes) {
      if (!line.starts_with(key)) continue;
      std::string value;
      std::string_view entries = line.substr(key.size());
      while (!entries.empty()) {
        const size_t semi = entries.find(';');
        const std::string_view one = entries.substr(0, semi);
        entries.remove_prefix(semi == std::string_view::npos ? entries.size() : semi + 1);
        if (!one.empty() && one != kEntryName) value += std::string(one) + ";";
      }
      kept = value.empty() ? std::string() : std::string(key) + value;
      break;
    }
    if (kept.empty() && !line.empty()) continue;
    out += kept;
    if (end != std::string_view::npos) out += '\n';
  }
  std::string error;
  if (write_if_changed(list, out, error) == Write::Failed)
    warn("could not update " + list.string() + ": " + error);
}

// An exclusive advisory lock on a file for as long as it lives; none when the
// file cannot be made (the tools then run unserialised, as before).
class RegisterLock {
 public:
  explicit RegisterLock(const fs::path& path) {
    (void)orvel_core::folders::create_dirs(path.parent_path());
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~RegisterLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RegisterLock(const RegisterLock&) = delete;
  RegisterLock& operator=(const RegisterLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<std::string> exec_argument(std::string_view text) {
  if (!orvel_base::text::is_valid_utf8(text)) return std::nullopt;
  // Only arguments with reserved characters are quoted: simple readers of
  // the key (xdg-open's own) take the first word as it stands.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = text.empty() || text.find_first_of(kReserved) != std::string_view::npos;
  std::string arg = quote ? "\"" : "";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  if (quote) arg += '"';
  // The Exec value itself is a string value: its backslashes are escaped once more.
  std::string value;
  for (char c : arg) {
    if (c == '\\')
      value += "\\\\";
    else
      value += c;
  }
  return value;
}

std::optional<std::string> desktop_entry(const fs::path& executable) {
  const std::optional<std::string> exe = exec_argument(executable.string());
  if (!exe) return std::nullopt;
  std::string mime;
  for (const char* type : kHandledTypes) mime += std::string(type) + ";";
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.4\n";
  t += "Name=Glimara\n";
  // The link handler marks what it is handed as coming from outside (a web
  // page, any program): such a link asks before it captures or records.
  // Started from the menu, %u is empty and the mark names no link.
  t += "Exec=" + *exe + " " + std::string(orvel_ui::single_instance::kOutsideLinkArgument) + " %u\n";
  t += "Icon=" + std::string(kIconName) + "\n";
  t += "Terminal=false\n";
  t += "StartupNotify=false\n";
  // Qt names the window class after the application name.
  t += "StartupWMClass=Glimara\n";
  t += "Categories=Graphics;\n";
  t += "MimeType=" + mime + "\n";
  t += "Actions=show-record-bar;\n";
  t += "\n";
  // The taskbar's menu entry of the application: the record bar's recording
  // side, by link.
  t += "[Desktop Action show-record-bar]\n";
  t += "Name=" + entry_value(menu_text(false, "menu-show-record-bar")) + "\n";
  t += "Name[zh_CN]=" + entry_value(menu_text(true, "menu-show-record-bar")) + "\n";
  t += "Exec=" + *exe + " glimara://record-screen\n";
  return t;
}

fs::path through_current(const fs::path& executable) {
  namespace layout = orvel_updater::layout;
  // Only while `current` names the running tree: an older tree started by
  // hand must not write an entry that starts another release.
  const auto tree = layout::tree_of_executable(executable);
  if (!tree) return executable;
  std::error_code ec;
  if (fs::read_symlink(tree->parent_path() / layout::kCurrentLink, ec) != tree->filename() || ec) {
    return executable;
  }
  return layout::through_current(executable, executable.filename().string()).value_or(executable);
}

BootstrapOutcome bootstrap(std::optional<fs::path> executable) {
  BootstrapOutcome outcome;
  if (!executable) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return outcome;
    executable = std::move(self);
  }
  // A program file replaced while it runs (a rebuild) reads as "... (deleted)":
  // an entry pointing there would start nothing.
  if (std::error_code ec; !fs::is_regular_file(*executable, ec)) return outcome;
  executable = through_current(*executable);
  const fs::path data = data_home();
  if (data.empty()) return outcome;

  const std::optional<std::string> entry = desktop_entry(*executable);
  if (!entry) {
    warn("no desktop entry for " + executable->string() +
         " (the path holds a line break or is not valid UTF-8); glimara: links will not open");
    return outcome;
  }
  const fs::path applications = data / "applications";
  std::string error;
  const Write wrote = write_if_changed(applications / kEntryName, *entry, error);
  if (wrote == Write::Failed) {
    warn("could not write " + (applications / kEntryName).string() + ": " + error +
         "; glimara: links will not open");
    return outcome;
  }
  outcome.entry_written = wrote == Write::Written;
  outcome.icons_written = install_icons(data);

  const Write mime = write_if_changed(data / "mime" / "packages" / "glimara.xml", kMimeXml, error);
  if (mime == Write::Failed) warn("could not write the screenshot file type: " + error);
  if (mime == Write::Written && on_path("update-mime-database")) {
    if (std::string r = run_tool({"update-mime-database", (data / "mime").string()}); !r.empty())
      warn("update-mime-database failed: " + r);
  }

  // xdg-mime rewrites mimeapps.list through a temporary file of a fixed
  // name: two runs at once can leave it empty. Only the instance gets here,
  // and a lock held across the check and the tools keeps instances of other
  // sessions of this user (another runtime folder) from overlapping.
  RegisterLock lock(data / "Glimara" / "register.lock");
  if (!outcome.entry_written && handler_is_ours()) return outcome;
  outcome.registered = true;
  forget_former_schemes();
  if (on_path("xdg-mime")) {
    std::vector<std::string> args = {"xdg-mime", "default", std::string(kEntryName)};
    for (const char* type : kHandledTypes) args.emplace_back(type);
    if (std::string r = run_tool(args); !r.empty())
      warn("could not make Glimara the default program for glimara: links (xdg-mime " + r + ")");
  } else {
    warn("xdg-mime not found; glimara: links may not open");
  }
  if (on_path("update-desktop-database")) {
    if (std::string r = run_tool({"update-desktop-database", applications.string()}); !r.empty())
      warn("update-desktop-database failed: " + r);
  }
  return outcome;
}

}  // namespace orvel_launcher
