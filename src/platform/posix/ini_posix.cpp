// The POSIX platform's INI files, read as GetPrivateProfileStringA reads them.
#include <strings.h>

#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"

namespace wym {
namespace {

bool CaseEqual(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::string Unquote(const std::string& s) {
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
      // Two bytes stay reserved for the closing NULs: with size 6, the items ab and cd give ab,
      // NUL, c, NUL, NUL and a return of 4.
      if (at + 2 >= size) {
        buffer[at] = '\0';
        buffer[at + 1] = '\0';
        return size - 2;
      }
      buffer[at++] = c;
    }
    if (at + 2 >= size) {
      buffer[at] = '\0';
      buffer[at + 1] = '\0';
      return size - 2;
    }
    buffer[at++] = '\0';
  }
  buffer[at] = '\0';
  if (at == 0 && size > 1) buffer[1] = '\0';
  // When everything fits, the count takes in the NUL after each item but not the final one: ab and
  // cd give 6.
  return at;
}

}  // namespace

using namespace posix;

uint32_t PosixPlatform::IniRead(const char* section, const char* key, const char* defaultText, char* buffer,
                                uint32_t size, const char* file) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  std::string def = defaultText ? defaultText : "";
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.pop_back();  // trailing blanks only
  std::string path = file ? file : "";
  if (path.empty()) return CopyTruncated(def, buffer, size);
  // A name without a separator belongs to the Windows folder, which arrives with backslashes:
  // app.ini under \etc becomes \etc\app.ini.
  if (path.find_first_of("\\/") == std::string::npos) {
    char windows[kFolderBufferSize];
    if (!WindowsFolder(windows)) return CopyTruncated(def, buffer, size);
    std::string folder = windows;
    if (folder.back() != '\\') folder += '\\';
    path = folder + path;
  }
  std::string native, text;
  // ToNative returns an error code, so nonzero means failure; a file that cannot be opened then
  // acts as one with no sections.
  if (ToNative(path.c_str(), &native) || !ReadWhole(native, &text)) {
    if (!section || !key) return CopyList({}, buffer, size);
    return CopyTruncated(def, buffer, size);
  }

  std::vector<std::string> sections, keys;
  bool inSection = false, found = false;
  std::string value;
  size_t at = 0;
  // The scan ends at the first matching key. When the section or the key is null, found stays
  // false and the whole file is read.
  while (at <= text.size() && !found) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      sections.push_back(name);
      // A null section matches nothing, so only names are gathered; a repeated section is entered
      // again and its keys count as well.
      inSection = section && CaseEqual(name, section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    // Without an equals sign eq is npos and the whole line becomes the name, which a key list
    // shows but a value lookup passes over.
    std::string name = Trim(line.substr(0, eq));
    if (!key) {
      keys.push_back(name);
      continue;
    }
    if (eq != std::string::npos && CaseEqual(name, key)) {
      // Quotes come off after the outer blanks, so blanks inside the quotes survive.
      value = Unquote(Trim(line.substr(eq + 1)));
      found = true;
    }
  }
  if (!section) return CopyList(sections, buffer, size);
  if (!key) return CopyList(keys, buffer, size);
  return CopyTruncated(found ? value : def, buffer, size);
}

}  // namespace wym
