#include "io/paths.h"

#include <cstring>

#include "platform/platform.h"

namespace wym {

namespace {

constexpr size_t kPathSize = 260;

bool IsNameChar(char c) {
  static const char kChars[] = "/:,;*?\"<>|";
  return c != 0 && std::strchr(kChars, c) != nullptr;
}

// Copies at most size-1 bytes of [from, from+length) and terminates.
void CopyPart(char* out, const char* from, size_t length) {
  if (out == nullptr) return;
  if (length > kPathSize - 1) length = kPathSize - 1;
  std::memcpy(out, from, length);
  out[length] = 0;
}

}  // namespace

bool FileExists(Platform& sys, const char* path) {
  if (path == nullptr || path[0] == 0) return false;
  return sys.FindFirst(path);
}

bool CreateFolderChain(Platform& sys, const char* folderPath, FolderWatcher* watcher) {
  if (folderPath == nullptr) return false;
  size_t length = std::strlen(folderPath);
  if (length >= kPathSize) return false;

  // Each folder is tested and made by its own spelling: the path up to the
  // end of that component. Slashes separate as well, as they do for the
  // system itself. A drive (C:) is taken as it is, and so are the server
  // and share of a network path, which can be neither tested nor created.
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  char built[kPathSize];
  std::memcpy(built, folderPath, length + 1);
  size_t i = 0;
  int fixedComponents = 0;
  if (length >= 2 && isSeparator(built[0]) && isSeparator(built[1])) fixedComponents = 2;
  bool first = true;
  while (i < length) {
    while (i < length && isSeparator(built[i])) ++i;
    size_t start = i;
    while (i < length && !isSeparator(built[i])) ++i;
    if (i == start) break;  // only separators were left
    char saved = built[i];
    built[i] = 0;
    bool takeAsIs = fixedComponents > 0 || (first && i - start == 2 && built[start + 1] == ':');
    if (fixedComponents > 0) --fixedComponents;
    first = false;
    if (!takeAsIs && !FileExists(sys, built)) {
      // A folder that the search misses by its spelling but that is there
      // already counts as existing.
      if (watcher != nullptr && !watcher->Making(built)) return false;
      OsError rc = sys.MakeDirectory(built);
      if (rc && rc != kErrAlreadyExists) return false;
      if (!rc && watcher != nullptr) watcher->Made(built);
    }
    built[i] = saved;
  }
  return true;
}

char* ReplaceNameChars(Platform& sys, char* text, char ch) {
  if (text == nullptr) return text;
  for (char* p = text; *p != 0; ++p) {
    if (sys.IsLeadByte(932, static_cast<uint8_t>(*p))) {
      if (p[1] == 0) break;  // a lead byte at the end: nothing follows it
      ++p;                   // the trail byte is part of the character
      continue;
    }
    if (IsNameChar(*p)) *p = ch;
  }
  return text;
}

bool JoinPackageName(Platform& sys, const char* folder, const char* name, char* out) {
  out[0] = 0;
  const size_t have = std::strlen(folder);
  if (have >= kPathSize || sys.PathFromAnsi(name, out + have, uint32_t(kPathSize - have)) != kErrSuccess) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, folder, have);
  return true;
}

bool FolderExists(Platform& sys, const char* path) {
  char bare[kPathSize];
  size_t length = path ? std::strlen(path) : 0;
  if (length == 0 || length >= kPathSize) return false;
  std::memcpy(bare, path, length + 1);
  while (length > 1 && (bare[length - 1] == '\\' || bare[length - 1] == '/')) bare[--length] = 0;
  return sys.FindFirst(bare);
}

void SplitPath(const char* path, char* folder, char* name, char* extension, Platform* sys, uint32_t codePage) {
  if (folder) folder[0] = 0;
  if (name) name[0] = 0;
  if (extension) extension[0] = 0;
  if (path == nullptr) return;

  // The folder part ends after the last separator; the extension starts at
  // the last dot after it. Double-byte characters are passed over whole, so
  // a trail byte that looks like a separator or a dot is none.
  const char* folderEnd = path;
  if (path[0] != 0 && path[1] == ':') folderEnd = path + 2;
  const char* lastDot = nullptr;
  const char* p = path;
  while (*p != 0) {
    if (sys != nullptr && sys->IsLeadByte(codePage, static_cast<uint8_t>(*p)) && p[1] != 0) {
      p += 2;
      continue;
    }
    if (*p == '\\' || *p == '/') {
      folderEnd = p + 1;
      lastDot = nullptr;
    } else if (*p == '.') {
      lastDot = p;
    }
    ++p;
  }
  const char* end = p;
  if (lastDot != nullptr && lastDot < folderEnd) lastDot = nullptr;
  CopyPart(folder, path, size_t(folderEnd - path));
  const char* nameEnd = lastDot ? lastDot : end;
  CopyPart(name, folderEnd, size_t(nameEnd - folderEnd));
  if (lastDot) CopyPart(extension, lastDot, size_t(end - lastDot));
}

// ---- names inside a folder ----

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool IsSafeComponent(const char* component, size_t length) {
  if (length == 0) return false;  // "a\\\\b", a leading or trailing separator
  const char last = component[length - 1];
  if (last == '.' || last == ' ') return false;  // ".", ".." and names Windows would trim
  return !IsDeviceName(component, length);
}

}  // namespace

bool IsDeviceName(const char* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != '.') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  char name[4];
  if (base == 3 || base == 4) {
    for (size_t i = 0; i < base; ++i) name[i] = Upper(component[i]);
  } else {
    return false;
  }
  if (base == 3) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices)
      if (std::memcmp(name, device, 3) == 0) return true;
    return false;
  }
  return (std::memcmp(name, "COM", 3) == 0 || std::memcmp(name, "LPT", 3) == 0) && name[3] >= '1' && name[3] <= '9';
}

bool IsSafeEntryName(const char* name, uint32_t length, Platform* sys, uint32_t codePage) {
  if (name == nullptr || length == 0) return false;
  if (std::memchr(name, 0, length) != nullptr) return false;    // the file system would stop there
  if (std::memchr(name, ':', length) != nullptr) return false;  // drives and alternate data streams
  if (IsSeparator(name[0])) return false;                       // rooted, UNC and "\\?\" forms
  size_t start = 0;
  for (size_t i = 0; i <= length;) {
    if (i == length || IsSeparator(name[i])) {
      if (!IsSafeComponent(name + start, i - start)) return false;
      start = ++i;
      continue;
    }
    // A lead byte takes the next byte with it, so its 0x5C is no separator;
    // a slash is never a second byte and still separates.
    if (sys != nullptr && i + 1 < length && name[i + 1] != '/' && sys->IsLeadByte(codePage, uint8_t(name[i])))
      i += 2;
    else
      ++i;
  }
  return true;
}

}  // namespace wym
