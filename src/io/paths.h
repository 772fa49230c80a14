// Small helpers on 8-bit, backslash-separated path texts: paths in the
// platform's path encoding, a package's names in the system's code page.
//
// Contract: plain functions on caller-owned buffers, which they read or fill
// in place and never keep; the Platform (file searches, folder creation,
// lead bytes of the code page) is the caller's. Any one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wym {

class Platform;

// True when the platform's directory search finds the path.
bool FileExists(Platform& sys, const char* path);
// True when every folder of the drive-absolute folder path exists afterwards.
// Backslashes and slashes separate; a drive (C:) and the server and share of
// a network path are taken as they are; a folder that cannot be made because
// it is there already counts as existing. Folders made before a failure stay.
bool CreateFolderChain(Platform& sys, const char* folderPath, class FolderWatcher* watcher = nullptr);

// Told about each folder that CreateFolderChain is about to make (false
// stops the chain: nothing is made) and about each one it made.
class FolderWatcher {
 public:
  virtual bool Making(const char* folder) = 0;
  virtual void Made(const char* folder) = 0;

 protected:
  ~FolderWatcher() = default;
};
// Replaces / : , ; * ? " < > | by ch, passing over code-page-932 double-byte characters.
char* ReplaceNameChars(Platform& sys, char* text, char ch);

// _splitpath: folder part (drive and directory, with the trailing
// separator), file name without extension, and the extension with its dot
// (empty without one). Backslash, slash and a drive colon separate. With a
// platform, double-byte characters of the code page (0: the system's, as
// for a package's names; a path's is the platform's PathCodePage()) are
// passed over whole, as the C library does for multibyte code pages. Any of
// the three outputs may be null; each is cut to 259 bytes.
void SplitPath(const char* path, char* folder /*260*/, char* name /*260*/, char* extension /*260*/,
               Platform* sys = nullptr, uint32_t codePage = 0);

// A folder (path encoding, ending with its separator or empty) and a
// package's name (system code page) as one path in out (260 bytes). False,
// and out empty, when the name has no form in the path encoding or the
// path would not fit.
bool JoinPackageName(Platform& sys, const char* folder, const char* name, char* out /*260*/);

// Whether path names an existing folder (or file); a trailing separator
// does not count against it.
bool FolderExists(Platform& sys, const char* path);

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension and
// with spaces before it: a name component that the file system opens as
// the device instead of a file of that name.
bool IsDeviceName(const char* component, size_t length);

// True when a table name stays a plain file inside the target folder: not
// absolute, drive-qualified or UNC, no "\\?\" form, no ".." or empty
// component, no colon, no component ending in a dot or space, no DOS device
// name, no byte 0 inside the name. Slashes count as separators here.
// With a platform, a double-byte character of the code page (0: the
// system's, as for a package's names; a path's is PathCodePage()) whose
// second byte is 0x5C stays one character, as the file system reads it;
// without one every 0x5C byte separates.
bool IsSafeEntryName(const char* name, uint32_t length, Platform* sys = nullptr, uint32_t codePage = 0);

}  // namespace wym
