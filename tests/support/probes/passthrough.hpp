// The file system of the tests' FUSE folders that stand for a network
// share (hanging_folder.cpp, slow_folder.cpp): every file operation passes
// through to a backing folder, and the file system has no fallocate (the
// kernel answers EOPNOTSUPP for it). Each folder says how the share is slow
// in the hook it gives passthrough_main, called before each operation.
#pragma once

#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace passthrough {

enum class Call { Other, Write, Read };

inline std::string g_backing;
// Of a Read: the byte just past the last one it asks for.
inline thread_local off_t g_read_end = 0;
inline int (*g_before)(Call) = nullptr;

// 0 lets the operation go on; a negative errno ends it with that error.
inline int before(Call call) { return g_before != nullptr ? g_before(call) : 0; }
inline std::string real(const char* path) { return g_backing + path; }
inline int fail() { return -errno; }

inline int do_getattr(const char* path, struct stat* st, fuse_file_info*) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::lstat(real(path).c_str(), st) == 0 ? 0 : fail();
}
inline int do_access(const char* path, int mask) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::access(real(path).c_str(), mask) == 0 ? 0 : fail();
}
inline int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                      fuse_readdir_flags) {
  if (const int held = before(Call::Other); held != 0) return held;
  DIR* d = ::opendir(real(path).c_str());
  if (d == nullptr) return fail();
  while (dirent* e = ::readdir(d)) fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  ::closedir(d);
  return 0;
}
inline int do_mkdir(const char* path, mode_t mode) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::mkdir(real(path).c_str(), mode) == 0 ? 0 : fail();
}
inline int do_rmdir(const char* path) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::rmdir(real(path).c_str()) == 0 ? 0 : fail();
}
inline int do_unlink(const char* path) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::unlink(real(path).c_str()) == 0 ? 0 : fail();
}
inline int do_rename(const char* from, const char* to, unsigned int flags) {
  if (const int held = before(Call::Other); held != 0) return held;
  if (flags != 0) return -EINVAL;
  return ::rename(real(from).c_str(), real(to).c_str()) == 0 ? 0 : fail();
}
inline int do_chmod(const char* path, mode_t mode, fuse_file_info*) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::chmod(real(path).c_str(), mode) == 0 ? 0 : fail();
}
inline int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (const int held = before(Call::Other); held != 0) return held;
  const int r = fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(real(path).c_str(), size);
  return r == 0 ? 0 : fail();
}
inline int do_utimens(const char* path, const timespec tv[2], fuse_file_info*) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::utimensat(AT_FDCWD, real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}
inline int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
  if (const int held = before(Call::Other); held != 0) return held;
  const int fd = ::open(real(path).c_str(), fi->flags, mode);
  if (fd < 0) return fail();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}
inline int do_open(const char* path, fuse_file_info* fi) {
  if (const int held = before(Call::Other); held != 0) return held;
  const int fd = ::open(real(path).c_str(), fi->flags);
  if (fd < 0) return fail();
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}
inline int do_read(const char*, char* buf, size_t size, off_t at, fuse_file_info* fi) {
  g_read_end = at + static_cast<off_t>(size);
  if (const int held = before(Call::Read); held != 0) return held;
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, at);
  return n < 0 ? fail() : static_cast<int>(n);
}
inline int do_write(const char*, const char* buf, size_t size, off_t at, fuse_file_info* fi) {
  if (const int held = before(Call::Write); held != 0) return held;
  const ssize_t w = ::pwrite(static_cast<int>(fi->fh), buf, size, at);
  return w < 0 ? fail() : static_cast<int>(w);
}
// Never held: a closing file gives its descriptor back whatever the share does.
inline int do_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}
inline int do_fsync(const char*, int, fuse_file_info* fi) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::fsync(static_cast<int>(fi->fh)) == 0 ? 0 : fail();
}
inline int do_statfs(const char*, struct statvfs* st) {
  if (const int held = before(Call::Other); held != 0) return held;
  return ::statvfs(g_backing.c_str(), st) == 0 ? 0 : fail();
}

// Mounts the folder over `mountpoint` in the foreground, passing through to
// `backing`, with `hook` before each operation (its error ends it) and `fuse_args` (after
// "-f") for FUSE; returns when it is unmounted.
inline int passthrough_main(const char* program, const char* backing, const char* mountpoint,
                            int (*hook)(Call), std::vector<const char*> fuse_args) {
  g_backing = backing;
  g_before = hook;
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
  std::vector<char*> args{const_cast<char*>(program), const_cast<char*>(mountpoint), const_cast<char*>("-f")};
  for (const char* a : fuse_args) args.push_back(const_cast<char*>(a));
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}

}  // namespace passthrough
