// The POSIX platform's files, handles and names.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_platform.h"

#ifndef RENAME_NOREPLACE
// For headers that lack the flag. MoveNoReplace goes through syscall(), so it needs the flag's
// value but no library wrapper.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace wym {
namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100-ns units since 1601
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kNanosecondsPerFileTimeUnit = 100;

// Undoes HandleOf: a null handle gives -1 and InvalidFile() gives -2, so neither can name a
// descriptor.
int FdOf(FileHandle h) { return int(reinterpret_cast<intptr_t>(h)) - 1; }
// fd + 1, so that neither fd 0 nor a failure can look like a null or invalid handle.
FileHandle HandleOf(int fd) { return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1); }
bool ValidHandle(FileHandle h) { return h != InvalidFile() && h != nullptr && FdOf(h) >= 0; }

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the
// result can always be opened or tested as a folder. A trailing slash counts as a separator:
// "/a/b/" gives "/a/b".
std::string ParentOf(const std::string& native) {
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// A read on a write handle (or the reverse) is refused, not an invalid handle.
OsError MapIoError(int e, int fd) {
  // EBADF means either a closed descriptor or one opened in the wrong mode. F_GETFD succeeds on
  // any open descriptor, so it tells the two apart.
  if (e == EBADF && fcntl(fd, F_GETFD) != -1) return kErrAccessDenied;
  return posix::MapErrno(e);
}

}  // namespace

namespace posix {

// Several errno values share one answer, and whatever is not listed becomes kErrGenFailure. EEXIST
// becomes kErrFileExists here; MakeDirectory and Rename catch it earlier, because they answer
// kErrAlreadyExists.
OsError MapErrno(int e) {
  switch (e) {
    case 0:
      return kErrSuccess;
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kErrAccessDenied;
    case EBADF:
      return kErrInvalidHandle;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case EEXIST:
      return kErrFileExists;
    case ENOTEMPTY:
      return kErrDirNotEmpty;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EINVAL:
      return kErrInvalidParameter;
    case EBUSY:
    case ETXTBSY:
      return kErrSharingViolation;
    case ENAMETOOLONG:
      return kErrFilenameTooLong;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    default:
      return kErrGenFailure;
  }
}

// ENOENT does not say which part of the path is missing, so the parent is looked up. For "/a/b/c",
// a missing "/a/b" gives kErrPathNotFound, and a missing "c" in an existing "/a/b" gives
// kErrFileNotFound. The errno comes in by value, since the stat in IsDirectory may overwrite the
// global one.
OsError MapMissing(int e, const std::string& native) {
  if (e == ENOENT && !IsDirectory(ParentOf(native))) return kErrPathNotFound;
  return MapErrno(e);
}

bool IsDirectory(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads to the end in chunks instead of asking for the size first. When the file cannot be opened,
// out keeps its old contents.
bool ReadWhole(const std::string& native, std::string* out) {
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(chunk, size_t(n));
  }
  close(fd);
  return true;
}

// All or nothing: size must also hold the NUL, so 5 bytes take "abcd" but not "abcde". A text that
// does not fit leaves an empty string, not a cut one.
bool CopyOut(const std::string& text, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return false;
  if (text.size() + 1 > size) {
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// The cutting counterpart of CopyOut: "abcdef" into 4 bytes stores "abc" and a NUL and returns 3.
// With size 0 the buffer is not touched.
uint32_t CopyTruncated(const std::string& text, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  uint32_t n = uint32_t(text.size() < size - 1 ? text.size() : size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

}  // namespace posix

using namespace posix;

// ---- files and handles ----
OsError PosixPlatform::OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                                uint32_t attributes, FileHandle* out) {
  // Set before anything can fail, so that the caller holds an invalid handle on every error return
  // below.
  if (out) *out = InvalidFile();
  if (!out) return kErrInvalidParameter;
  std::string native;
  if (OsError e = ToNative(path, &native)) return e;
  if (native.empty()) return kErrPathNotFound;
  if (native.back() == '/') return kErrPathNotFound;  // a folder name is no file name
  int flags = O_CLOEXEC | (access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR);
  const bool create = disposition == Disposition::CreateAlways;
  // Without sharing, the file is truncated only once the lock is held, so
  // that a refused open leaves another holder's file alone.
  const bool exclusive = share == kShareNone;
  // An exclusive CreateAlways opens without O_TRUNC and is emptied by the ftruncate below, after
  // the lock and the name check. A shared one takes no lock and can be truncated by open itself.
  if (create) flags |= O_CREAT | (exclusive ? 0 : O_TRUNC);
  if (disposition == Disposition::OpenAlways) flags |= O_CREAT;
  int fd;
  do fd = open(native.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return MapMissing(errno, native);
  struct stat st;
  // open accepts a folder for reading, so the type has to be checked on the descriptor. st is also
  // used below to compare the file with its name.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return kErrAccessDenied;  // CreateFileA refuses folders
  }
  if (exclusive) {
    // LOCK_NB makes a held lock an immediate refusal instead of a wait. flock belongs to the open
    // file, not to the process, so a second exclusive open within this process is refused too.
    // Closing the handle releases the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      close(fd);
      return e == EWOULDBLOCK ? kErrSharingViolation : MapErrno(e);
    }
    // The holder may have removed the file (RemoveWhileOpen) between this
    // open and the lock: the lock is then on a file that has no name any
    // more, which Windows would never have opened. Refused the same way.
    struct stat named;
    // Device and inode together identify a file. A different pair means that the name was given to
    // a new file after the open.
    if (stat(native.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
      close(fd);
      return kErrSharingViolation;
    }
    if (create && ftruncate(fd, 0) != 0) {
      int e = errno;
      close(fd);
      return MapErrno(e);
    }
  }
  *out = HandleOf(fd);
  return kErrSuccess;
}

namespace {

// read(), or pread() from *offset, until count bytes or the end of the file.
OsError ReadFully(FileHandle h, const uint64_t* offset, void* buffer, uint32_t count, uint32_t* done) {
  // An error return leaves *done at 0, even when earlier rounds of the loop have already filled
  // part of the buffer.
  if (done) *done = 0;
  if (!ValidHandle(h)) return kErrInvalidHandle;
  uint32_t total = 0;
  while (total < count) {
    char* to = static_cast<char*>(buffer) + total;
    // A single call may return fewer bytes than asked for, so each round continues behind the
    // bytes already read. pread leaves the file position alone, which is what ReadAt promises;
    // read advances it.
    ssize_t n = offset ? pread(FdOf(h), to, count - total, off_t(*offset + total)) : read(FdOf(h), to, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapIoError(errno, FdOf(h));
    }
    if (n == 0) break;
    total += uint32_t(n);
  }
  if (done) *done = total;
  return kErrSuccess;
}

}  // namespace

OsError PosixPlatform::Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) {
  return ReadFully(h, nullptr, buffer, count, done);
}

OsError PosixPlatform::ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  // Keeps offset + count within the signed off_t that pread takes. The test subtracts because the
  // sum itself could wrap; count has 32 bits, so the subtraction cannot.
  if (offset > uint64_t(INT64_MAX) - count) return kErrInvalidParameter;
  return ReadFully(h, &offset, buffer, count, done);
}

OsError PosixPlatform::Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  if (!ValidHandle(h)) return kErrInvalidHandle;
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = write(FdOf(h), static_cast<const char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Unlike a read, a failed write reports the bytes that did reach the file: with 100 of 300
      // written before the error, *done is 100.
      if (done) *done = total;
      return MapIoError(errno, FdOf(h));
    }
    // No progress and no error would repeat forever in this loop, so it is answered as a full
    // disk.
    if (n == 0) {
      if (done) *done = total;
      return kErrDiskFull;
    }
    total += uint32_t(n);
  }
  if (done) *done = total;
  return kErrSuccess;
}

OsError PosixPlatform::Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) {
  if (!ValidHandle(h)) return kErrInvalidHandle;
  int whence;
  switch (origin) {
    case kSeekBegin:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      return kErrInvalidParameter;
  }
  // The position that distance counts from, found beforehand so that a target before the start can
  // be told from other errors. It stays 0 for kSeekBegin.
  off_t base = 0;
  if (whence != SEEK_SET) {
    struct stat st;
    if (whence == SEEK_END) {
      if (fstat(FdOf(h), &st) != 0) return MapErrno(errno);
      base = st.st_size;
    } else {
      base = lseek(FdOf(h), 0, SEEK_CUR);
      if (base < 0) return MapErrno(errno);
    }
  }
  // With base 10 and distance -11 the target is -1: refused, and the position has not moved. Only
  // negative distances are added here, so the sum cannot overflow.
  if (distance < 0 && int64_t(base) + distance < 0) return kErrNegativeSeek;
  off_t r = lseek(FdOf(h), off_t(distance), whence);
  if (r < 0) return errno == EINVAL ? kErrNegativeSeek : MapErrno(errno);
  if (position) *position = uint64_t(r);
  return kErrSuccess;
}

OsError PosixPlatform::Size(FileHandle h, uint64_t* size) {
  if (!ValidHandle(h)) return kErrInvalidHandle;
  struct stat st;
  if (fstat(FdOf(h), &st) != 0) return MapErrno(errno);
  if (size) *size = uint64_t(st.st_size);
  return kErrSuccess;
}

void PosixPlatform::Close(FileHandle h) {
  if (ValidHandle(h)) close(FdOf(h));
}

OsError PosixPlatform::GetWriteTime(FileHandle h, FileTime* lastWrite) {
  if (!ValidHandle(h)) return kErrInvalidHandle;
  struct stat st;
  if (fstat(FdOf(h), &st) != 0) return MapErrno(errno);
  // Whole 100-ns units since 1970; the remainder is dropped. 1 s and 550 ns give 10000000 + 5 =
  // 10000005 units, to which the distance from 1601 is then added.
  int64_t units =
      int64_t(st.st_mtim.tv_sec) * kFileTimeUnitsPerSecond + st.st_mtim.tv_nsec / kNanosecondsPerFileTimeUnit;
  if (lastWrite) *lastWrite = FileTime::From(uint64_t(int64_t(kUnixEpochAsFileTime) + units));
  return kErrSuccess;
}

OsError PosixPlatform::SetWriteTime(FileHandle h, const FileTime& lastWrite) {
  if (!ValidHandle(h)) return kErrInvalidHandle;
  int64_t units = int64_t(lastWrite.Value() - kUnixEpochAsFileTime);  // may be before 1970
  int64_t sec = units / kFileTimeUnitsPerSecond, rest = units % kFileTimeUnitsPerSecond;
  // Division rounds toward zero, but tv_nsec must not be negative. One unit before 1970 gives sec
  // 0 and rest -1, which becomes sec -1 and rest 9999999, that is 999999900 ns.
  if (rest < 0) {
    rest += kFileTimeUnitsPerSecond;
    --sec;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  // futimens sets both times at once; UTIME_OMIT leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(sec);
  times[1].tv_nsec = long(rest * kNanosecondsPerFileTimeUnit);
  if (futimens(FdOf(h), times) != 0) return MapErrno(errno);
  return kErrSuccess;
}

// ---- names ----
bool PosixPlatform::FindFirst(const char* path) {
  std::string native;
  if (ToNative(path, &native) || native.empty()) return false;
  if (native.back() == '/') return false;
  std::string name = BaseName(native);
  // Without a wildcard one stat answers, for files and folders alike. Only the last component is
  // treated as a pattern; wildcards in the folder part are not expanded.
  if (name.find_first_of("*?") == std::string::npos) {
    struct stat st;
    return stat(native.c_str(), &st) == 0;
  }
  // Keeps the slash, so a pattern in the root searches "/"; a bare name searches the current
  // folder.
  std::string folder = native.size() > name.size() ? native.substr(0, native.size() - name.size()) : "./";
  // "*.*" matches every name, dotted or not, as it always has on Windows.
  if (name.size() >= 3 && name.compare(name.size() - 2, 2, ".*") == 0 && name.find_first_not_of('*') == name.size() - 2)
    name = "*";
  std::string pattern;
  for (char c : name) {
    if (c == '[')
      pattern += "[[]";  // brackets are ordinary characters in Windows names
    else
      pattern += c;
  }
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    // FNM_NOESCAPE keeps a backslash an ordinary character, and FNM_CASEFOLD ignores case as
    // Windows does. Without FNM_PERIOD, "*" also matches names that begin with a dot.
    if (fnmatch(pattern.c_str(), e->d_name, FNM_NOESCAPE | FNM_CASEFOLD) == 0) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

OsError PosixPlatform::MakeDirectory(const char* path) {
  std::string native;
  if (OsError e = ToNative(path, &native)) return e;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (mkdir(native.c_str(), 0777) == 0) return kErrSuccess;
  int e = errno;
  // Answered here because MapErrno would give kErrFileExists. ENOENT from mkdir can only concern
  // the folders above the new one, so it needs no MapMissing.
  if (e == EEXIST) return kErrAlreadyExists;
  if (e == ENOENT) return kErrPathNotFound;
  return MapErrno(e);
}

namespace {

// Write-through for a rename: the folder's entries reach the disk.
void SyncFolderOf(const std::string& native) {
  // fsync needs a descriptor of the folder itself. Failures are not reported: by now the rename
  // has taken place, and Rename answers for that alone.
  int fd = open(ParentOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// renameat2 with RENAME_NOREPLACE, or the same by link and unlink.
OsError MoveNoReplace(const std::string& a, const std::string& b) {
  // The kernel checks for the destination and renames in one step, so no other process can create
  // the name in between.
  if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return kErrSuccess;
  int e = errno;
  // These three errors lead to the fallback below; any other is the final answer.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) {
    if (e == EEXIST) return kErrAlreadyExists;
    // ENOENT may concern either path. If the source exists, the destination's folder is what is
    // missing, so the error is mapped for b: moving "/x/a" to "/y/b" without a "/y" gives
    // kErrPathNotFound.
    return MapMissing(e, e == ENOENT && access(a.c_str(), F_OK) == 0 ? b : a);
  }
  // A file system without the no-replace flag: link refuses an existing
  // name just as well; a folder falls back to a checked rename.
  struct stat st;
  // lstat, so that a symbolic link is moved as a link and not taken for the folder it leads to.
  if (lstat(a.c_str(), &st) != 0) return MapMissing(errno, a);
  if (S_ISDIR(st.st_mode)) {
    if (lstat(b.c_str(), &st) == 0) return kErrAlreadyExists;
    if (rename(a.c_str(), b.c_str()) != 0) return MapMissing(errno, b);
    return kErrSuccess;
  }
  if (link(a.c_str(), b.c_str()) != 0) {
    e = errno;
    return e == EEXIST ? kErrAlreadyExists : MapMissing(e, b);
  }
  // Between link and unlink the file has both names. If the old one cannot be removed, the new one
  // is taken back, so that a failed rename leaves only the source; e is saved first because the
  // second unlink may change errno.
  if (unlink(a.c_str()) != 0) {
    e = errno;
    unlink(b.c_str());
    return MapErrno(e);
  }
  return kErrSuccess;
}

}  // namespace

OsError PosixPlatform::Rename(const char* from, const char* to) {
  std::string a, b;
  if (OsError e = ToNative(from, &a)) return e;
  if (OsError e = ToNative(to, &b)) return e;
  OsError e = MoveNoReplace(a, b);
  if (e == kErrSuccess) {
    // A move between folders changes the entries of both. The folder with the new name is synced
    // first, the one that lost the old name after it.
    SyncFolderOf(b);
    if (ParentOf(a) != ParentOf(b)) SyncFolderOf(a);
  }
  return e;
}

OsError PosixPlatform::Remove(const char* path) {
  std::string native;
  if (OsError e = ToNative(path, &native)) return e;
  if (unlink(native.c_str()) == 0) return kErrSuccess;
  return MapMissing(errno, native);
}

OsError PosixPlatform::RemoveFolder(const char* path) {
  std::string native;
  if (OsError e = ToNative(path, &native)) return e;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (rmdir(native.c_str()) == 0) return kErrSuccess;
  int e = errno;
  // A folder that is not empty may be reported as ENOTEMPTY or EEXIST, depending on the file
  // system; MapErrno would turn the latter into kErrFileExists.
  return e == ENOTEMPTY || e == EEXIST ? kErrDirNotEmpty : MapMissing(e, native);
}

OsError PosixPlatform::Flush(FileHandle h) {
  if (!ValidHandle(h)) return kErrInvalidHandle;
  return fsync(FdOf(h)) == 0 ? kErrSuccess : MapErrno(errno);
}

OsError PosixPlatform::RemoveWhileOpen(FileHandle h, const char* path) {
  if (!ValidHandle(h)) return kErrInvalidHandle;
  std::string native;
  if (OsError e = ToNative(path, &native)) return e;
  // Only the name that still leads to this file goes.
  struct stat held, named;
  if (fstat(FdOf(h), &held) != 0) return MapErrno(errno);
  if (stat(native.c_str(), &named) != 0) return MapMissing(errno, native);
  // The name may have been given to another file since h was opened. That file is left alone.
  if (held.st_ino != named.st_ino || held.st_dev != named.st_dev) return kErrAccessDenied;
  // Only the name goes here; the data lives until the last descriptor is closed. An exclusive
  // OpenFile that had already opened the file and gets the lock later finds the name gone or
  // changed, and refuses.
  if (unlink(native.c_str()) != 0) return MapMissing(errno, native);
  // The removal is on the disk before the lock goes with the handle.
  std::string parent = ParentOf(native);
  int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return kErrSuccess;
}

OsError PosixPlatform::SetFileSize(FileHandle h, uint64_t size) {
  if (!ValidHandle(h)) return kErrInvalidHandle;
  // off_t is signed: a larger size would turn negative in the cast.
  if (size > uint64_t(INT64_MAX)) return kErrInvalidParameter;
  if (ftruncate(FdOf(h), off_t(size)) != 0) return MapIoError(errno, FdOf(h));
  // ftruncate does not move the file position, so it is set to the new end separately.
  return lseek(FdOf(h), off_t(size), SEEK_SET) < 0 ? MapErrno(errno) : kErrSuccess;
}

OsError PosixPlatform::FileId(FileHandle h, uint64_t* id) {
  if (id) *id = 0;
  if (!ValidHandle(h) || !id) return kErrInvalidHandle;
  struct stat st;
  if (fstat(FdOf(h), &st) != 0) return MapErrno(errno);
  *id = uint64_t(st.st_ino);
  return kErrSuccess;
}

bool PosixPlatform::IsLink(const char* path) {
  std::string native;
  if (ToNative(path, &native)) return false;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st;
  // lstat looks at the link itself. The slashes are stripped first because "link/" would be
  // resolved to the folder behind it.
  return lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

OsError PosixPlatform::SetCurrentDir(const char* path) {
  std::string native;
  if (OsError e = ToNative(path, &native)) return e;
  if (chdir(native.c_str()) == 0) return kErrSuccess;
  int e = errno;
  return e == ENOENT ? kErrFileNotFound : MapErrno(e);
}

OsError PosixPlatform::GetCurrentDir(char* buffer, uint32_t size) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return MapErrno(errno);
  std::string out;
  if (OsError e = FromNative(cwd, &out)) return e;
  // The size is checked on the converted text, whose length in bytes can differ from that of the
  // native path.
  return CopyOut(out, buffer, size) ? kErrSuccess : kErrInsufficientBuffer;
}

OsError PosixPlatform::ModulePath(char* buffer, uint32_t size) {
  char self[PATH_MAX];
  // readlink writes no NUL, so one byte is kept back for the terminator set below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return MapErrno(errno);
  self[n] = '\0';
  std::string out;
  if (OsError e = FromNative(self, &out)) return e;
  return CopyOut(out, buffer, size) ? kErrSuccess : kErrInsufficientBuffer;
}

}  // namespace wym
