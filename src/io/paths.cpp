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

int FileExists(Platform& sys, const char* path) {
  if (path == nullptr || path[0] == 0) return 0;
  return sys.FindFirst(path) ? 1 : 0;
}

int CreateFolderChain(Platform& sys, const char* folderPath) {
  if (folderPath == nullptr) return 0;
  size_t length = std::strlen(folderPath);
  if (length >= kPathSize) return 0;

  char built[kPathSize + 2];  // the path, a separator after its last component, NUL
  size_t used = 0;
  const char* p = folderPath;
  // A rooted path keeps its leading separator; a network path (two of them)
  // keeps its server and share, which can be neither tested nor created.
  size_t leading = 0;
  while (p[leading] == '\\') ++leading;
  int fixedComponents = 0;
  if (leading >= 2) {
    built[used++] = '\\';
    built[used++] = '\\';
    fixedComponents = 2;
  } else if (leading == 1) {
    built[used++] = '\\';
  }
  p += leading;

  bool first = true;
  while (*p != 0) {
    const char* end = std::strchr(p, '\\');
    size_t n = end ? size_t(end - p) : std::strlen(p);
    std::memcpy(built + used, p, n);
    used += n;
    built[used] = 0;

    bool takeAsIs = fixedComponents > 0 || (first && n >= 2 && p[1] == ':');
    if (fixedComponents > 0) --fixedComponents;
    if (!takeAsIs && !FileExists(sys, built)) {
      if (sys.MakeDirectory(built) != 0) return 0;
    }
    first = false;
    built[used++] = '\\';
    built[used] = 0;
    p += n;
    while (*p == '\\') ++p;
  }
  return 1;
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

void SplitPath(const char* path, char* folder, char* name, char* extension, Platform* sys) {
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
    if (sys != nullptr && sys->IsLeadByte(0, static_cast<uint8_t>(*p)) && p[1] != 0) {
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

}  // namespace wym
