// A folder as a network share that stops answering shows it: every file
// operation passes through to a backing folder, and while a file named
// "hang" exists in the control folder each one waits, without bound, until
// that file is gone. The number of operations held at the moment is kept
// in the control folder's "held" file, for a test to see that the program
// did reach into the folder. The kernel keeps no attributes or names, so
// every look at the folder comes here.
//
//   hanging-folder BACKING CONTROL_DIR MOUNTPOINT [fuse options]
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_backing;
std::string g_control;
std::mutex g_held_mutex;
long g_held = 0;

void write_held(long n) {
  const std::string path = g_control + "/held";
  const std::string tmp = path + ".new";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%ld\n", n);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

bool hanging() { return ::access((g_control + "/hang").c_str(), F_OK) == 0; }

// The caller (a thread) is being killed: the kernel asked to interrupt its
// call and a SIGKILL waits for it, as when its process ends.
bool caller_killed() {
  if (!fuse_interrupted()) return false;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(fuse_get_context()->pid) + "/status").c_str(), "r");
  if (f == nullptr) return true;  // already gone
  char line[256];
  bool killed = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long mask = 0;
    if (std::sscanf(line, "SigPnd: %llx", &mask) == 1 || std::sscanf(line, "ShdPnd: %llx", &mask) == 1)
      killed = killed || (mask & (1ULL << (SIGKILL - 1))) != 0;
  }
  std::fclose(f);
  return killed;
}

// Waits while the folder is told to hang. A call whose caller is killed
// ends with EINTR, as a share's calls do: its waits end for a fatal signal
// only (a program's own signals leave them waiting).
int hold() {
  if (!hanging()) return 0;
  {
    std::lock_guard lock(g_held_mutex);
    write_held(++g_held);
  }
  int result = 0;
  while (hanging()) {
    if (caller_killed()) {
      result = -EINTR;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(g_held_mutex);
  write_held(--g_held);
  return result;
}

std::string real(const char* path) { return g_backing + path; }
int fail() { return -errno; }

int do_getattr(const char* path, struct stat* st, fuse_file_info*) {
  if (const int held = hold(); held != 0) return held;
  return ::lstat(real(path).c_str(), st) == 0 ? 0 : fail();
}
int do_access(const char* path, int mask) {
  if (const int held = hold(); held != 0) return held;
  return ::access(real(path).c_str(), mask) == 0 ? 0 : fail();
}
int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  if (const int held = hold(); held != 0) return held;
  DIR* d = ::opendir(real(path).c_str());
  if (d == nullptr) return fail();
  while (dirent* e = ::readdir(d)) fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  ::closedir(d);
  return 0;
}
int do_mkdir(const char* path, mode_t mode) {
  if (const int held = hold(); held != 0) return held;
  return ::mkdir(real(path).c_str(), mode) == 0 ? 0 : fail();
}
int do_rmdir(const char* path) {
  if (const int held = hold(); held != 0) return held;
  return ::rmdir(real(path).c_str()) == 0 ? 0 : fail();
}
int do_unlink(const char* path) {
  if (const int held = hold(); held != 0) return held;
  return ::unlink(real(path).c_str()) == 0 ? 0 : fail();
}
int do_rename(const char* from, const char* to, unsigned int flags) {
  if (const int held = hold(); held != 0) return held;
  if (flags != 0) return -EINVAL;
  return ::rename(real(from).c_str(), real(to).c_str()) == 0 ? 0 : fail();
}
int do_chmod(const char* path, mode_t mode, fuse_file_info*) {
  if (const int held = hold(); held != 0) return held;
  return ::chmod(real(path).c_str(), mode) == 0 ? 0 : fail();
}
int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (const int held = hold(); held != 0) return held;
  const int r = fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(real(path).c_str(), size);
  return r == 0 ? 0 : fail();
}
int do_utimens(const char* path, const timespec tv[2], fuse_file_info*) {
  if (const int held = hold(); held != 0) return held;
  return ::utimensat(AT_FDCWD, real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}
int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
  if (const int held = hold(); held != 0) return held;
  const int fd = ::open(real(path).c_str(), fi->flags, mode);
  if (fd < 0) return fail();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}
int do_open(const char* path, fuse_file_info* fi) {
  if (const int held = hold(); held != 0) return held;
  const int fd = ::open(real(path).c_str(), fi->flags);
  if (fd < 0) return fail();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}
int do_read(const char*, char* buf, size_t size, off_t at, fuse_file_info* fi) {
  if (const int held = hold(); held != 0) return held;
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, at);
  return n < 0 ? fail() : static_cast<int>(n);
}
int do_write(const char*, const char* buf, size_t size, off_t at, fuse_file_info* fi) {
  if (const int held = hold(); held != 0) return held;
  const ssize_t w = ::pwrite(static_cast<int>(fi->fh), buf, size, at);
  return w < 0 ? fail() : static_cast<int>(w);
}
int do_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}
int do_fsync(const char*, int, fuse_file_info* fi) {
  if (const int held = hold(); held != 0) return held;
  return ::fsync(static_cast<int>(fi->fh)) == 0 ? 0 : fail();
}
int do_statfs(const char*, struct statvfs* st) {
  if (const int held = hold(); held != 0) return held;
  return ::statvfs(g_backing.c_str(), st) == 0 ? 0 : fail();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s BACKING CONTROL_DIR MOUNTPOINT [fuse options]\n", argv[0]);
    return 2;
  }
  g_backing = argv[1];
  g_control = argv[2];
  write_held(0);
  fuse_operations ops{};
  ops.getattr = do_getattr;
  ops.access = do_access;
  ops.readdir = do_readdir;
  ops.mkdir = do_mkdir;
  ops.rmdir = do_rmdir;
  ops.unlink = do_unlink;
  ops.rename = do_rename;
  ops.chmod = do_chmod;
  ops.truncate = do_truncate;
  ops.utimens = do_utimens;
  ops.create = do_create;
  ops.open = do_open;
  ops.read = do_read;
  ops.write = do_write;
  ops.release = do_release;
  ops.fsync = do_fsync;
  ops.statfs = do_statfs;
  std::vector<char*> args{argv[0], argv[3], const_cast<char*>("-f"), const_cast<char*>("-o"),
                          const_cast<char*>("attr_timeout=0,entry_timeout=0,negative_timeout=0")};
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
