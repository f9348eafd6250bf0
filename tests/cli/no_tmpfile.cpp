// Loaded into rbm2bmp with LD_PRELOAD: open() and openat() with O_TMPFILE fail as on a file system
// that cannot make files without a name (vfat, NFS, many FUSE ones), so that the tests see the
// other way of writing an output, under a temporary name.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);

bool Refused(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int OpenUnlessAnonymous(const char* name, const char* path, int flags, va_list args) {
  if (Refused(flags)) return -1;
  const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
  return next(path, flags, ModeOf(flags, args));
}

int OpenAtUnlessAnonymous(const char* name, int folder, const char* path, int flags, va_list args) {
  if (Refused(flags)) return -1;
  const auto next = reinterpret_cast<OpenAtFunction>(dlsym(RTLD_NEXT, name));
  return next(folder, path, flags, ModeOf(flags, args));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = OpenUnlessAnonymous("open", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = OpenUnlessAnonymous("open64", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = OpenAtUnlessAnonymous("openat", folder, path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = OpenAtUnlessAnonymous("openat64", folder, path, flags, args);
  va_end(args);
  return fd;
}
