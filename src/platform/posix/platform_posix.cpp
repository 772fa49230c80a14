// The native implementation of the platform, used by the Linux build of the
// core, the tools and the tests.
//
// Paths arrive as the core writes them: backslash-separated bytes in the ANSI
// code page. They are converted to UTF-8 with iconv (pure ASCII is taken as
// it is) and the backslashes become slashes; paths and names going back to
// the core take the opposite road. A path that has no form in the other
// encoding fails with kErrNoUnicodeTranslation rather than naming some other
// file.
//
// Stand-ins for what Linux does not have:
//   Windows folder    $WYM_WINDOWS_DIR, else /etc (where INI-like files live)
//   System folder     $WYM_SYSTEM_DIR, else /usr/lib
//   Program files     $WYM_PROGRAM_FILES_DIR, else /opt
//   Desktop           $WYM_DESKTOP_DIR, else $XDG_DESKTOP_DIR, else $HOME/Desktop
//   Personal          $WYM_PERSONAL_DIR, else $HOME
//   registry          none: every key is missing
//   windows           none exist
//   file versions     none (0)
// Share modes are not enforced: Linux has no mandatory sharing locks.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/iconv_text.h"

#ifndef RENAME_NOREPLACE
// Rename passes this flag to the raw system call, so it must exist even where the C library
// headers do not define it.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace wym {
namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100-ns units since 1601

// Undoes HandleOf: handle value 4 is descriptor 3, and a null handle gives -1.
int FdOf(FileHandle h) { return int(reinterpret_cast<intptr_t>(h)) - 1; }
// fd + 1, so that neither fd 0 nor a failure can look like a null or invalid handle.
FileHandle HandleOf(int fd) { return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1); }
// Checks only the form of the handle. Whether the descriptor is open is left to the system call
// that follows, which reports EBADF.
bool ValidHandle(FileHandle h) { return h != InvalidFile() && h != nullptr && FdOf(h) >= 0; }

// The general table from errno to the platform's codes. Some callers refine it first: MapMissing
// splits ENOENT, MapIoError splits EBADF, and MakeDirectory and Rename turn EEXIST into
// kErrAlreadyExists.
uint32_t MapErrno(int e) {
  switch (e) {
    case 0: return kErrSuccess;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES: case EPERM: case EISDIR: case EROFS: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EEXIST: return kErrFileExists;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case ENOSPC: case EDQUOT: case EFBIG: return kErrDiskFull;
    case EINVAL: return kErrInvalidParameter;
    case EBUSY: case ETXTBSY: return kErrSharingViolation;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case EMFILE: case ENFILE: return kErrTooManyOpenFiles;
    default: return kErrGenFailure;
  }
}

// Works on the text alone: a.txt gives ".", /a.txt gives "/", and /etc/a.txt gives /etc.
std::string ParentOf(const std::string& native) {
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// stat follows symbolic links, so a link to a folder counts as a folder; a failed stat counts as
// none.
bool IsDirectory(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT names the missing file only when its folder exists; otherwise the
// path is what is missing, as Windows reports it.
// A read on a write handle (or the reverse) is refused, not an invalid handle.
uint32_t MapIoError(int e, int fd) {
  // EBADF covers both a closed descriptor and one opened in the wrong direction. F_GETFD succeeds
  // on an open descriptor, which leaves the wrong direction as the cause.
  if (e == EBADF && fcntl(fd, F_GETFD) != -1) return kErrAccessDenied;
  return MapErrno(e);
}

// For /opt/x/a.txt the result is kErrFileNotFound when /opt/x is a folder and kErrPathNotFound
// when it is not. The error comes in as a value because the stat in IsDirectory may overwrite
// errno.
uint32_t MapMissing(int e, const std::string& native) {
  if (e == ENOENT && !IsDirectory(ParentOf(native))) return kErrPathNotFound;
  return MapErrno(e);
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

const char* IconvName(uint32_t codePage) {
  switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    default: return "CP1252";  // not used: 1252 is converted by hand
  }
}

// Code page 1252 by hand: iconv refuses the five bytes that the page leaves
// undefined, where Windows passes them through as U+0081, U+008D, ... so
// that every byte string names some file, as it does there.
const uint16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Has no four-byte form, so c must stay below 0x10000; the 1252 table and plain bytes do. U+20AC
// becomes E2 82 AC.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
}

std::string Utf8From1252(const std::string& in) {
  std::string out;
  // Only 0x80 to 0x9F go through the table; the other bytes equal their code points. Byte 0x80
  // gives U+20AC, and 0xE9 stays U+00E9.
  for (unsigned char b : in) AppendUtf8(b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : b, &out);
  return out;
}

// The way back from Utf8From1252. It decodes one character at a time and gives up at the first one
// the page cannot hold, leaving in out what was converted so far.
bool Utf8To1252(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char b = in[i];
    uint32_t c;
    size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else return false;  // outside the page's reach (or not UTF-8)
    if (i + n > in.size()) return false;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, grows to 0x82 and ends as
    // 0x20AC, which is entry 0 of the table and so byte 0x80.
    for (size_t k = 1; k < n; ++k) {
      unsigned char t = in[i + k];
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    i += n;
    // U+0080 to U+009F are left out here because the page uses those byte values for other
    // characters; just the five that the table maps to themselves get through the search below.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      *out += char(c);
      continue;
    }
    int found = -1;
    for (int k = 0; k < 32; ++k)
      if (k1252High[k] == c) found = k;
    if (found < 0) return false;
    *out += char(0x80 + found);
  }
  return true;
}

// The first variable that is set and not empty decides alone: LC_ALL=C gives 1252 even when LANG
// is ja_JP. The result is not cached, so a change of the environment changes later path
// conversions.
uint32_t CodePageFromLocale() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  const char* value = nullptr;
  for (const char* n : names) {
    const char* v = getenv(n);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return 1252;
  struct Entry {
    const char* Prefix;
    uint32_t CodePage;
  };
  static const Entry kTable[] = {{"ja_JP", 932}, {"zh_CN", 936}, {"zh_SG", 936}, {"ko_KR", 949},
                                 {"zh_TW", 950}, {"zh_HK", 950}};
  for (const Entry& e : kTable)
    if (strncmp(value, e.Prefix, strlen(e.Prefix)) == 0) return e.CodePage;
  return 1252;
}

bool LeadByteOf(uint32_t codePage, uint8_t b) {
  switch (codePage) {
    // The gap from 0xA0 to 0xDF holds the single-byte half-width katakana, which must not swallow
    // the byte after them.
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936: case 949: case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

// Copies text into a buffer of size bytes; false (and an empty buffer) when it does not fit.
bool CopyOut(const std::string& text, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return false;
  // All or nothing, in contrast to CopyTruncated: 259 bytes of text fit a 260-byte buffer, 260 do
  // not, since the NUL needs a place.
  if (text.size() + 1 > size) {
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

bool CaseEqual(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::string Unquote(const std::string& s) {
  // Takes off one pair and only when both ends match: a lone quote or a mixed pair stays. The
  // length test keeps a single quote character from matching itself.
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) return s.substr(1, s.size() - 2);
  return s;
}

// A double-NUL-terminated list as GetPrivateProfileStringA returns it, truncated as it truncates.
uint32_t CopyList(const std::vector<std::string>& items, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  uint32_t at = 0;
  for (const std::string& it : items) {
    for (char c : it) {
      // Checked before each byte so that at and at + 1 are still inside the buffer for the two
      // closing NULs.
      if (at + 2 >= size) {
        buffer[at] = '\0';
        buffer[at + 1] = '\0';
        return size - 2;
      }
      buffer[at++] = c;
    }
    // The NUL that ends an item needs the same room. A list that fits exactly also leaves here: ab
    // and cd in 7 bytes are stored whole, and the return is 5, size - 2.
    if (at + 2 >= size) {
      buffer[at] = '\0';
      buffer[at + 1] = '\0';
      return size - 2;
    }
    buffer[at++] = '\0';
  }
  buffer[at] = '\0';
  // An empty list still needs two NULs to read as a terminated list.
  if (at == 0 && size > 1) buffer[1] = '\0';
  return at;
}

uint32_t CopyTruncated(const std::string& text, char* buffer, uint32_t size) {
  // Must come first, because size - 1 would wrap around for zero.
  if (size == 0) return 0;
  // The return value leaves out the NUL: abcdef into 4 bytes stores abc and returns 3.
  uint32_t n = uint32_t(text.size() < size - 1 ? text.size() : size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// Reads until read() brings nothing more instead of asking for the size first, because files under
// /proc, which ListProcesses reads through here, report size 0. It returns false only when the
// file cannot be opened, and out is then untouched.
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

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The class keeps no data members. A handle is a file descriptor in disguise, and the code page
// and folders are looked up in the environment on each call. File methods turn their path into
// native form with ToNative first, and names that go back pass through FromNative. The current
// directory belongs to the whole process, so SetCurrentDir affects relative paths everywhere.
class PosixPlatform final : public Platform {
 public:
  // ---- path conversion ----
  uint32_t ToNative(const char* path, std::string* out) {
    if (!path) return kErrInvalidParameter;
    std::string in(path);
    if (IsAscii(in)) {
      *out = in;
    } else {
      uint32_t cp = AnsiCodePage();
      if (cp == 1252)
        *out = Utf8From1252(in);
      else if (!IconvConvert("UTF-8", IconvName(cp), in, out))
        return kErrNoUnicodeTranslation;
    }
    // The swap must follow the conversion. In page 932 the second byte of a character can be 0x5C,
    // as in 95 5C, and swapping earlier would break it; in UTF-8 that byte value is a backslash
    // and nothing else.
    for (char& c : *out)
      if (c == '\\') c = '/';
    return kErrSuccess;
  }

  uint32_t FromNative(const std::string& native, std::string* out) {
    std::string in(native);
    // Done while the text is still UTF-8, where a slash byte cannot be part of a longer character.
    for (char& c : in)
      if (c == '/') c = '\\';
    if (IsAscii(in)) {
      *out = in;
      return kErrSuccess;
    }
    uint32_t cp = AnsiCodePage();
    bool ok = cp == 1252 ? Utf8To1252(in, out) : IconvConvert(IconvName(cp), "UTF-8", in, out);
    return ok ? kErrSuccess : kErrNoUnicodeTranslation;
  }

  // ---- files and handles ----
  uint32_t OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                    uint32_t attributes, FileHandle* out) override {
    // Set before anything can fail, so each error return leaves the caller with an invalid handle.
    if (out) *out = InvalidFile();
    if (!out) return kErrInvalidParameter;
    std::string native;
    if (uint32_t e = ToNative(path, &native)) return e;
    if (native.empty()) return kErrPathNotFound;
    if (native.back() == '/') return kErrPathNotFound;  // a folder name is no file name
    // A handle either reads or writes, not both; MapIoError depends on this to explain a refused
    // transfer. O_CLOEXEC keeps the descriptor from programs started later.
    int flags = O_CLOEXEC | (access == FileAccess::Read ? O_RDONLY : O_WRONLY);
    // Without this disposition the file must already exist and keeps its contents.
    if (disposition == Disposition::CreateAlways) flags |= O_CREAT | O_TRUNC;
    int fd;
    do fd = open(native.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return MapMissing(errno, native);
    struct stat st;
    // Linux lets a folder be opened for reading, so the type has to be checked on the open
    // descriptor. Opening one for writing has already failed with EISDIR, which maps to the same
    // code.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      return kErrAccessDenied;  // CreateFileA refuses folders
    }
    *out = HandleOf(fd);
    return kErrSuccess;
  }

  uint32_t Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override {
    return ReadFully(h, nullptr, buffer, count, done);
  }

  uint32_t ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) override {
    if (done) *done = 0;
    // off_t is signed, so the end of the range must stay within INT64_MAX. The limit is written as
    // a subtraction because offset + count could wrap.
    if (offset > uint64_t(INT64_MAX) - count) return kErrInvalidParameter;
    return ReadFully(h, &offset, buffer, count, done);
  }

  // read(), or pread() from *offset, until count bytes or the end of the file.
  static uint32_t ReadFully(FileHandle h, const uint64_t* offset, void* buffer, uint32_t count, uint32_t* done) {
    if (done) *done = 0;
    if (!ValidHandle(h)) return kErrInvalidHandle;
    uint32_t total = 0;
    // One call may return less than was asked for, so the loop goes on from total. Reaching the
    // end of the file is a success with a smaller count.
    while (total < count) {
      char* to = static_cast<char*>(buffer) + total;
      // pread leaves the file position alone, so ReadAt does not disturb a sequence of Read calls;
      // a null offset selects read, which moves it.
      ssize_t n = offset ? pread(FdOf(h), to, count - total, off_t(*offset + total)) : read(FdOf(h), to, count - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        // done stays 0 here, even if earlier rounds brought bytes; Write reports its partial total
        // instead.
        return MapIoError(errno, FdOf(h));
      }
      if (n == 0) break;
      total += uint32_t(n);
    }
    if (done) *done = total;
    return kErrSuccess;
  }

  uint32_t Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override {
    if (done) *done = 0;
    if (!ValidHandle(h)) return kErrInvalidHandle;
    uint32_t total = 0;
    // A short write is continued from where it stopped, and an interrupted one is repeated.
    while (total < count) {
      ssize_t n = write(FdOf(h), static_cast<const char*>(buffer) + total, count - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (done) *done = total;
        return MapIoError(errno, FdOf(h));
      }
      // Treated as a full disk, since repeating a write that makes no progress could loop forever.
      if (n == 0) {
        if (done) *done = total;
        return kErrDiskFull;
      }
      total += uint32_t(n);
    }
    if (done) *done = total;
    return kErrSuccess;
  }

  uint32_t Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) override {
    if (!ValidHandle(h)) return kErrInvalidHandle;
    int whence;
    switch (origin) {
      case kSeekBegin: whence = SEEK_SET; break;
      case kSeekCurrent: whence = SEEK_CUR; break;
      case kSeekEnd: whence = SEEK_END; break;
      default: return kErrInvalidParameter;
    }
    // The starting point is worked out only for the check below; lseek applies the distance
    // itself.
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
    // Refused before lseek runs, so the position does not move. In a file of 100 bytes, -100 from
    // the end is position 0 and allowed, while -101 is refused.
    if (distance < 0 && int64_t(base) + distance < 0) return kErrNegativeSeek;
    off_t r = lseek(FdOf(h), off_t(distance), whence);
    if (r < 0) return errno == EINVAL ? kErrNegativeSeek : MapErrno(errno);
    if (position) *position = uint64_t(r);
    return kErrSuccess;
  }

  uint32_t Size(FileHandle h, uint64_t* size) override {
    if (!ValidHandle(h)) return kErrInvalidHandle;
    struct stat st;
    if (fstat(FdOf(h), &st) != 0) return MapErrno(errno);
    if (size) *size = uint64_t(st.st_size);
    return kErrSuccess;
  }

  void Close(FileHandle h) override {
    // Null and invalid handles are ignored. The caller must drop the handle afterwards, because
    // the system may give the same descriptor number to the next file.
    if (ValidHandle(h)) close(FdOf(h));
  }

  uint32_t GetWriteTime(FileHandle h, FileTime* lastWrite) override {
    if (!ValidHandle(h)) return kErrInvalidHandle;
    struct stat st;
    if (fstat(FdOf(h), &st) != 0) return MapErrno(errno);
    // Counts in 100-ns units: one second and 500 ns after 1970 is 10000005. The sum is signed so
    // that times before 1970 come out below the epoch constant.
    int64_t units = int64_t(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
    if (lastWrite) *lastWrite = FileTime::From(uint64_t(int64_t(kUnixEpochAsFileTime) + units));
    return kErrSuccess;
  }

  uint32_t SetWriteTime(FileHandle h, const FileTime& lastWrite) override {
    if (!ValidHandle(h)) return kErrInvalidHandle;
    int64_t units = int64_t(lastWrite.Value() - kUnixEpochAsFileTime);  // may be before 1970
    // C++ division rounds toward zero, but tv_nsec must not be negative. One unit before 1970
    // gives sec 0 and rest -1, which the step below turns into sec -1 and rest 9999999, or
    // 999999900 ns.
    int64_t sec = units / 10000000, rest = units % 10000000;
    if (rest < 0) {
      rest += 10000000;
      --sec;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the second entry, the write time, is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(sec);
    times[1].tv_nsec = long(rest * 100);
    if (futimens(FdOf(h), times) != 0) return MapErrno(errno);
    return kErrSuccess;
  }

  // ---- names ----
  bool FindFirst(const char* path) override {
    std::string native;
    if (ToNative(path, &native) || native.empty()) return false;
    if (native.back() == '/') return false;
    std::string name = BaseName(native);
    // Without a wildcard this is a plain existence test that respects case, while the pattern
    // match below ignores it. Wildcards count only in the last part of the path.
    if (name.find_first_of("*?") == std::string::npos) {
      struct stat st;
      return stat(native.c_str(), &st) == 0;
    }
    // Keeps the closing slash: /opt/a*.txt gives /opt/, and a bare pattern searches the current
    // folder.
    std::string folder = native.size() > name.size() ? native.substr(0, native.size() - name.size()) : "./";
    // "*.*" matches every name, dotted or not, as it always has on Windows.
    if (name.size() >= 3 && name.compare(name.size() - 2, 2, ".*") == 0 && name.find_first_not_of('*') == name.size() - 2)
      name = "*";
    std::string pattern;
    for (char c : name) {
      if (c == '[') pattern += "[[]";  // brackets are ordinary characters in Windows names
      else pattern += c;
    }
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    bool found = false;
    // The entries "." and ".." are not skipped, so the pattern * is met by them even in a folder
    // with nothing else in it.
    while (struct dirent* e = readdir(d)) {
      if (fnmatch(pattern.c_str(), e->d_name, FNM_NOESCAPE | FNM_CASEFOLD) == 0) {
        found = true;
        break;
      }
    }
    closedir(d);
    return found;
  }

  uint32_t MakeDirectory(const char* path) override {
    std::string native;
    if (uint32_t e = ToNative(path, &native)) return e;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // Creates just the last folder of the path; its parents must exist, which is why ENOENT below
    // means a missing path.
    if (mkdir(native.c_str(), 0777) == 0) return kErrSuccess;
    int e = errno;
    if (e == EEXIST) return kErrAlreadyExists;
    if (e == ENOENT) return kErrPathNotFound;
    return MapErrno(e);
  }

  uint32_t Rename(const char* from, const char* to) override {
    std::string a, b;
    if (uint32_t e = ToNative(from, &a)) return e;
    if (uint32_t e = ToNative(to, &b)) return e;
    // The kernel checks for the new name and renames in one step, so a file that appears in
    // between is not overwritten.
    if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return kErrSuccess;
    int e = errno;
    // These three can mean that the kernel or the file system does not support the flag, and lead
    // to the fallback below. Other errors are final.
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) {
      if (e == EEXIST) return kErrAlreadyExists;
      // ENOENT does not say which name is at fault. If the source exists, the folder of the target
      // must be missing, so the target is examined.
      return MapMissing(e, e == ENOENT && access(a.c_str(), F_OK) == 0 ? b : a);
    }
    // A file system without the no-replace flag: link refuses an existing
    // name just as well; a folder falls back to a checked rename.
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link to a folder is moved as a link and not
    // taken for a folder.
    if (lstat(a.c_str(), &st) != 0) return MapMissing(errno, a);
    if (S_ISDIR(st.st_mode)) {
      // Folders cannot be hard-linked, and rename() would quietly replace an empty folder, so the
      // target is looked up first.
      if (lstat(b.c_str(), &st) == 0) return kErrAlreadyExists;
      if (rename(a.c_str(), b.c_str()) != 0) return MapMissing(errno, b);
      return kErrSuccess;
    }
    if (link(a.c_str(), b.c_str()) != 0) {
      e = errno;
      return e == EEXIST ? kErrAlreadyExists : MapMissing(e, b);
    }
    // Until this succeeds the file has both names. If it fails, the new name is taken away again
    // so that only the old one remains, and e keeps the first error across that second unlink.
    if (unlink(a.c_str()) != 0) {
      e = errno;
      unlink(b.c_str());
      return MapErrno(e);
    }
    return kErrSuccess;
  }

  uint32_t Remove(const char* path) override {
    std::string native;
    if (uint32_t e = ToNative(path, &native)) return e;
    // unlink does not remove folders: on Linux it fails with EISDIR, reported as access denied.
    // For a symbolic link it removes the link and not its target.
    if (unlink(native.c_str()) == 0) return kErrSuccess;
    return MapMissing(errno, native);
  }

  uint32_t SetCurrentDir(const char* path) override {
    std::string native;
    if (uint32_t e = ToNative(path, &native)) return e;
    if (chdir(native.c_str()) == 0) return kErrSuccess;
    int e = errno;
    // The parent is not examined here, so a folder missing at any level gives kErrFileNotFound.
    return e == ENOENT ? kErrFileNotFound : MapErrno(e);
  }

  uint32_t GetCurrentDir(char* buffer, uint32_t size) override {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return MapErrno(errno);
    std::string out;
    if (uint32_t e = FromNative(cwd, &out)) return e;
    // A path that does not fit leaves an empty buffer and an error, not a shortened path.
    return CopyOut(out, buffer, size) ? kErrSuccess : kErrInsufficientBuffer;
  }

  uint32_t ModulePath(char* buffer, uint32_t size) override {
    char self[4096];
    // readlink does not add a NUL, so one byte is held back for the line that does.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0) return MapErrno(errno);
    self[n] = '\0';
    std::string out;
    if (uint32_t e = FromNative(self, &out)) return e;
    CopyTruncated(out, buffer, size);
    return kErrSuccess;
  }

  uint32_t ListFolder(const char* folder, std::vector<std::string>* names) override {
    std::string native;
    if (uint32_t e = ToNative(folder, &native)) return e;
    // An empty path means the current folder, and opendir would refuse it.
    if (native.empty()) native = ".";
    DIR* d = opendir(native.c_str());
    if (!d) return MapMissing(errno, native);
    // Added only after MapMissing has had its use of the path; from here native is a prefix for
    // the names.
    if (native.back() != '/') native += '/';
    std::vector<std::string> found;
    uint32_t result = kErrSuccess;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string out;
      // One name with no form in the code page ends the listing with an error. The names gathered
      // so far stay in found, so the caller's list is either extended in full or left as it was.
      if ((result = FromNative(name, &out)) != 0) break;
      // The trailing backslash marks a folder. The test uses the unconverted name, since the
      // converted one may not exist on disk.
      if (IsDirectory(native + name)) out += '\\';
      found.push_back(out);
    }
    closedir(d);
    if (result) return result;
    if (names) names->insert(names->end(), found.begin(), found.end());
    return kErrSuccess;
  }

  // ---- text ----
  uint32_t AnsiCodePage() override { return CodePageFromLocale(); }
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override {
    // Page 0 means the current ANSI page, as CP_ACP does on Windows.
    return LeadByteOf(codePage == 0 ? AnsiCodePage() : codePage, byte);
  }

  // ---- time ----
  uint32_t Milliseconds() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock is not moved by changes of the system time. The count wraps to zero
    // after about 49.7 days, so intervals must be taken by unsigned subtraction.
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
  }
  void SleepMs(uint32_t ms) override {
    struct timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000};
    // nanosleep writes the remaining time back into ts, so an interrupted sleep goes on for the
    // rest only. 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  // ---- well-known folders ----
  bool FolderOut(const std::string& native, char* buffer) {
    std::string out;
    if (native.empty() || FromNative(native, &out)) return false;
    // The caller's buffer must hold 260 bytes. A longer path fails and leaves an empty string.
    return CopyOut(out, buffer, 260);
  }
  static std::string Env(const char* name) {
    const char* v = getenv(name);
    // A variable set to nothing counts as unset, so the callers use their defaults for both.
    return v && *v ? std::string(v) : std::string();
  }
  static std::string Home() {
    std::string h = Env("HOME");
    return h.empty() ? std::string("/root") : h;
  }

  bool WindowsFolder(char* buffer) override {
    // The variable holds a native path with slashes in UTF-8. FolderOut converts it, so the
    // default reaches the caller as \etc.
    std::string d = Env("WYM_WINDOWS_DIR");
    return FolderOut(d.empty() ? "/etc" : d, buffer);
  }
  bool SystemFolder(char* buffer) override {
    std::string d = Env("WYM_SYSTEM_DIR");
    return FolderOut(d.empty() ? "/usr/lib" : d, buffer);
  }
  bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) override {
    std::string d;
    // A value outside these cases leaves d empty, which FolderOut turns into false.
    switch (which) {
      case ShellFolder::ProgramFiles:
        d = Env("WYM_PROGRAM_FILES_DIR");
        if (d.empty()) d = "/opt";
        break;
      case ShellFolder::Desktop:
        d = Env("WYM_DESKTOP_DIR");
        if (d.empty()) d = Env("XDG_DESKTOP_DIR");
        if (d.empty()) d = Home() + "/Desktop";
        break;
      case ShellFolder::Personal:
        d = Env("WYM_PERSONAL_DIR");
        if (d.empty()) d = Home();
        break;
    }
    return FolderOut(d, buffer);
  }
  // No file here carries a version block. The shell library stands for the
  // desktop itself, which is modern: the program-files folder then comes
  // from the shell-folder query instead of a drive-letter form that a POSIX
  // path has no letter for.
  uint64_t FileVersion(const char* path) override {
    if (!path) return 0;
    const char* name = path;
    // Goes by the name after the last separator of either kind; the file is neither opened nor
    // looked for.
    for (const char* p = path; *p; ++p)
      if (*p == '\\' || *p == '/') name = p + 1;
    // The upper 32 bits hold major 6 and minor 0, the lower 32 the rest of the version, here zero.
    return strcasecmp(name, "shell32.dll") == 0 ? uint64_t(0x00060000) << 32 : 0;
  }

  // ---- registry and INI files ----
  uint32_t RegOpen(uint32_t rootIndex, const char* subkey, RegKey* out) override {
    if (out) *out = nullptr;
    // A bad root is told apart from a missing key, so callers see the same two kinds of failure as
    // with a real registry.
    if (rootIndex >= kRegRootCount) return kErrInvalidHandle;
    return kErrFileNotFound;
  }
  uint32_t RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) override {
    // RegOpen gives out no key, so whatever arrives here cannot be a valid one.
    return kErrInvalidHandle;
  }
  void RegCloseKey(RegKey key) override {}

  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override {
    if (!buffer || size == 0) return 0;
    // The buffer is a valid empty string from here on, whichever way the method ends.
    buffer[0] = '\0';
    std::string def = defaultText ? defaultText : "";
    while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.pop_back();  // trailing blanks only
    std::string path = file ? file : "";
    if (path.empty()) return CopyTruncated(def, buffer, size);
    // Only a bare name is searched in the Windows folder; any separator, even in a relative path,
    // makes the path count as given.
    if (path.find_first_of("\\/") == std::string::npos) {
      char windows[260];
      if (!WindowsFolder(windows)) return CopyTruncated(def, buffer, size);
      std::string folder = windows;
      // The root folder already ends in a backslash and must not get a second one. FolderOut
      // refuses empty paths, so back() has a character to look at.
      if (folder.back() != '\\') folder += '\\';
      path = folder + path;
    }
    std::string native, text;
    if (ToNative(path.c_str(), &native) || !ReadWhole(native, &text)) {
      // A list request ignores the default text and returns an empty list, closed by two NULs
      // where the buffer has room.
      if (!section || !key) return CopyList({}, buffer, size);
      return CopyTruncated(def, buffer, size);
    }

    std::vector<std::string> sections, keys;
    bool inSection = false, found = false;
    std::string value;
    size_t at = 0;
    // With <= the loop also visits an empty last line; at then becomes text.size() + 1 and the
    // loop ends.
    while (at <= text.size() && !found) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = Trim(text.substr(at, end - at));
      at = end + 1;
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        size_t close = line.find(']');
        // In [Main] the bracket is at 5, so 4 characters are taken from position 1. Without a
        // closing bracket the rest of the line is the name.
        std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        sections.push_back(name);
        inSection = section && CaseEqual(name, section);
        continue;
      }
      // Lines before the first header, and those of other sections, end here.
      if (!inSection) continue;
      size_t eq = line.find('=');
      std::string name = Trim(line.substr(0, eq));
      if (!key) {
        keys.push_back(name);
        continue;
      }
      // The first match wins, also across repeated sections. A key with nothing after the equals
      // sign counts as found, so the default is not used.
      if (eq != std::string::npos && CaseEqual(name, key)) {
        value = Unquote(Trim(line.substr(eq + 1)));
        found = true;
      }
    }
    if (!section) return CopyList(sections, buffer, size);
    if (!key) return CopyList(keys, buffer, size);
    // Tests found and not the text, so that an empty value is returned as empty.
    return CopyTruncated(found ? value : def, buffer, size);
  }

  // ---- processes and windows ----
  int OsVersionClass() override { return 6; }

  uint32_t ListProcesses(bool allModules, std::vector<std::string>* names) override {
    DIR* d = opendir("/proc");
    if (!d) return MapErrno(errno);
    std::vector<std::string> found;
    while (struct dirent* e = readdir(d)) {
      const char* p = e->d_name;
      // Only the entries of /proc made up of digits are processes.
      if (!*p || strspn(p, "0123456789") != strlen(p)) continue;
      std::string base = std::string("/proc/") + p;
      std::vector<std::string> paths;  // full paths: only their file names are kept
      char exe[4096];
      // Fails for processes of other users, for kernel threads, and for a process that ended since
      // readdir; what cannot be read is passed over without failing the whole list.
      ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
      if (n > 0) {
        exe[n] = '\0';
        paths.push_back(exe);
      } else {
        // Another user's process: its first argument still names the program;
        // a kernel thread has only its short name.
        std::string text;
        if (ReadWhole(base + "/cmdline", &text) && !text.empty() && text[0] != '\0') {
          // The arguments are separated by NULs, so c_str() keeps only the first: /usr/bin/foo,
          // NUL, -v gives /usr/bin/foo.
          paths.push_back(text.c_str());
        } else if (ReadWhole(base + "/comm", &text) && !text.empty()) {
          if (text.back() == '\n') text.pop_back();
          // Added without BaseName, since a short name may contain a slash itself: kworker/0:1
          // would shrink to 0:1.
          AddName(text, &found);
        }
      }
      if (allModules) {
        std::string maps;
        if (ReadWhole(base + "/maps", &maps)) {
          size_t at = 0;
          while (at < maps.size()) {
            size_t end = maps.find('\n', at);
            if (end == std::string::npos) end = maps.size();
            size_t slash = maps.find('/', at);
            // The path starts at the first slash of a line. For a line without one, find() returns
            // a slash from a later line or npos, both beyond end, so nothing is added.
            if (slash < end) paths.push_back(maps.substr(slash, end - slash));
            at = end + 1;
          }
        }
      }
      for (std::string& path : paths) {
        // The kernel puts this suffix after the path of a file that was removed while in use;
        // without cutting it, foo (deleted) would not match foo.
        static const char kDeleted[] = " (deleted)";
        size_t dl = sizeof kDeleted - 1;
        if (path.size() > dl && path.compare(path.size() - dl, dl, kDeleted) == 0) path.resize(path.size() - dl);
        // Names are not made unique: a module mapped in several pieces appears once for each.
        AddName(BaseName(path), &found);
      }
    }
    closedir(d);
    if (names) names->insert(names->end(), found.begin(), found.end());
    return kErrSuccess;
  }

  // A name without a form in the code page cannot be one that a package asks for.
  void AddName(const std::string& name, std::vector<std::string>* found) {
    std::string out;
    // Empty names are dropped, as from a path that ends in a slash.
    if (!name.empty() && FromNative(name, &out) == 0) found->push_back(out);
  }

  bool WindowExists(const char* windowClass, const char* title) override { return false; }
};

}  // namespace

Platform& DefaultPlatform() {
  // Created once on first use, which C++ makes thread-safe, and never deleted, so it can still be
  // used while other static objects are destroyed.
  static Platform* platform = new PosixPlatform();
  return *platform;
}

}  // namespace wym
