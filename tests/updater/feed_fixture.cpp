#include "updater/feed_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "updater/signing.hpp"
#include "updater/verify.hpp"

namespace updater_test {

namespace fs = std::filesystem;
using orvel_updater::UpdateManifest;

namespace {

std::vector<uint8_t> secret_of(std::string_view seed_hex) {
  std::vector<uint8_t> seed(32), pk(32), sk(64);
  for (size_t i = 0; i < 32; ++i)
    seed[i] = static_cast<uint8_t>(std::stoi(std::string(seed_hex.substr(i * 2, 2)), nullptr, 16));
  if (sodium_init() < 0) return {};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return sk;
}

int run(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void trust_test_key() { orvel_updater::signing::install_release_key(kTestPublicKey); }

std::string sign(std::string_view message, std::string_view seed_hex) {
  const auto sk = secret_of(seed_hex);
  std::vector<uint8_t> sig(64);
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                       sk.data());
  return orvel_updater::base64::encode(sig);
}

std::string manifest_json(const UpdateManifest& m) { return m.to_json(); }

void sign_manifest(UpdateManifest& m, std::string_view seed_hex) {
  m.signature = sign(orvel_updater::signing::signing_payload(m), seed_hex);
}

void describe_artifact(UpdateManifest& m, const fs::path& file, std::string_view seed_hex) {
  m.artifact.size = fs::file_size(file);
  m.artifact.sha256 = *orvel_updater::verify::sha256_file(file);
  m.artifact.signature = sign(m.artifact.sha256, seed_hex);
}

UpdateManifest sample_manifest(const std::string& url) {
  UpdateManifest m;
  m.schema_version = 1;
  m.app = "Glimara";
  m.platform = "linux-x86_64";
  m.channel = "stable";
  m.version = "0.1.1";
  m.build = 900;
  m.published_at = "2026-12-01";
  m.artifact.url = url;
  m.artifact.architecture = "x86_64";
  return m;
}

void write_tar(const fs::path& tar, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, tar.c_str());
  for (const TarEntry& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_perm(e, t.mode);
    switch (t.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(t.content.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.content.c_str());
        break;
      case TarEntry::HardLink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.content.c_str());
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    archive_write_header(a, e);
    if (t.kind == TarEntry::File) archive_write_data(a, t.content.data(), t.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::vector<TarEntry> tree_entries(const std::string& version, uint64_t build) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  return {
      {"bin", TarEntry::Dir, "", 0755},
      {"bin/glimara", TarEntry::File, script, 0755},
      {"bin/glimara-app", TarEntry::File, script, 0755},
      {"release.json", TarEntry::File,
       "{\"app\": \"glimara\", \"version\": \"" + version + "\", \"build\": " + std::to_string(build) + "}",
       0644},
  };
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "glimara-updater-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Trees unpacked with read-only modes are made writable before removal.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

bool make_test_ca(const fs::path& dir) {
  const std::string d = dir.string();
  const std::string ext = d + "/san.cnf";
  write_file(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj",
              "/CN=Glimara test CA"}) == 0 &&
         run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"}) == 0 &&
         run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
              d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", ext}) ==
             0;
}

FeedServer::FeedServer(const fs::path& root, const fs::path& tls_dir) : root_(root), tls_(!tls_dir.empty()) {
  int out[2];
  if (::pipe(out) != 0) return;
  const std::string script = std::string(GLIMARA_SOURCE_DIR) + "/tests/updater/feed_server.py";
  // The system's interpreter starts fastest; any python3 on the path will do.
  const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args = {python, script, root.string(), "--lifetime", "600"};
  if (tls_) {
    args.insert(args.end(),
                {"--cert", (tls_dir / "server.pem").string(), "--key", (tls_dir / "server.key").string()});
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
}

FeedServer::~FeedServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string FeedServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> FeedServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(root_ / "requests.log"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace updater_test
