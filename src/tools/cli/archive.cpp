/*
 * Unpacks a release archive into a new temporary folder and chooses the folder inside it that
 * serves as the release. An entry's name and type are checked before it is written, and the first
 * failure ends the loop. The temporary folder is recorded as soon as it exists, so the destructor
 * removes it after a failure as well as after a success, while the release folder is set only once
 * everything is unpacked. Without the archive library, unpacking only sets an error and creates
 * nothing.
 */
#include "tools/cli/archive.h"

#include <filesystem>
#include <system_error>

#ifdef WYM_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include "tools/cli/host.h"

namespace wym::cli {

namespace fs = std::filesystem;

UnpackedArchive::~UnpackedArchive() {
  // An empty temp_ means that no folder was made. Removal reports through ec, so a file that
  // cannot be deleted does not make the destructor throw.
  if (temp_.empty()) return;
  std::error_code ec;
  fs::remove_all(PathFromUtf8(temp_), ec);
}

#ifdef WYM_HAVE_LIBARCHIVE

bool ArchivesSupported() { return true; }

namespace {

// A name that stays inside the folder it is unpacked into.
bool SafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  // Compares whole components: "a/../b" is refused for its middle one, while "a..b/c" passes.
  // After the last component start is one past the size, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool UnpackedArchive::Unpack(const std::string& archive, std::string* error) {
  std::string pattern = (fs::temp_directory_path() / "wym-release-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = archive + ": cannot make a temporary folder to unpack it into";
    return false;
  }
  temp_ = pattern;
  const std::string into = temp_ + "/r";
  fs::create_directory(into);

  struct archive* in = archive_read_new();
  archive_read_support_filter_all(in);
  archive_read_support_format_all(in);
  struct archive* out = archive_write_disk_new();
  // Names were checked to stay inside (they are written under the
  // temporary folder's absolute path); links on the way are refused too.
  archive_write_disk_set_options(
      out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  bool ok = true;
  auto fail = [&](const std::string& why) {
    *error = archive + ": " + why;
    ok = false;
  };
  if (archive_read_open_filename(in, archive.c_str(), 1 << 16) != ARCHIVE_OK) {
    fail(std::string("cannot be read as an archive: ") + archive_error_string(in));
  } else {
    struct archive_entry* entry = nullptr;
    size_t entries = 0;
    int r;
    while (ok && (r = archive_read_next_header(in, &entry)) == ARCHIVE_OK) {
      // The UTF-8 form of the name is preferred; without it the raw path name is taken, and an
      // entry with neither gets an empty name and is skipped.
      const char* utf8 = archive_entry_pathname_utf8(entry);
      std::string name = utf8 ? utf8 : (archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
      while (name.size() > 1 && name.compare(0, 2, "./") == 0) name.erase(0, 2);
      // An entry "./" has become empty by now; it and "." stand for the folder that is already
      // there. They are not counted as entries.
      if (name.empty() || name == ".") continue;
      const mode_t type = archive_entry_filetype(entry);
      if (!SafeEntryName(name)) {
        fail(name + ": the entry would be unpacked outside the release folder");
      } else if (type != AE_IFREG && type != AE_IFDIR) {
        fail(name + ": only files and folders are taken from an archive (this is a link or a device)");
      } else {
        archive_entry_set_pathname(entry, (into + "/" + name).c_str());
        // Files are readable and writable by their owner, whatever the archive says.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : (archive_entry_perm(entry) | 0600));
        if (archive_write_header(out, entry) != ARCHIVE_OK) {
          fail(name + ": " + archive_error_string(out));
        } else if (type == AE_IFREG) {
          const void* block;
          size_t size;
          la_int64_t offset;
          int d;
          while ((d = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
              fail(name + ": " + archive_error_string(out));
              break;
            }
          // After a failed write d is still ARCHIVE_OK, so ok is tested first to keep the message
          // already set.
          if (ok && d != ARCHIVE_EOF) fail(name + ": " + archive_error_string(in));
        }
        if (ok && archive_write_finish_entry(out) != ARCHIVE_OK) fail(name + ": " + archive_error_string(out));
        ++entries;
      }
    }
    // With ok still true the loop can only have ended on r, so any value but ARCHIVE_EOF means
    // that the reader stopped early.
    if (ok && r != ARCHIVE_EOF) fail(std::string("damaged: ") + archive_error_string(in));
    if (ok && entries == 0) fail("the archive holds no files");
  }
  // Failures above only clear ok, so both handles are freed on every way here. Freeing the writer
  // also closes it, which is when libarchive sets folder times it had put off.
  archive_read_free(in);
  archive_write_free(out);
  if (!ok) return false;

  // One top folder and nothing beside it: that folder is the release.
  root_ = into;
  std::error_code ec;
  fs::directory_iterator it(into, ec), end;
  if (!ec && it != end) {
    // The entry is copied because advancing the iterator changes what it refers to. With "app-1.2"
    // alone, root_ becomes that folder; with a file beside it, ++it does not reach the end and
    // root_ stays the whole archive.
    const fs::directory_entry only = *it;
    if (++it == end && only.is_directory(ec)) root_ = only.path().string();
  }
  return true;
}

#else

bool ArchivesSupported() { return false; }

bool UnpackedArchive::Unpack(const std::string& archive, std::string* error) {
  *error = archive + ": this builder reads no archives (the Linux builder does); unpack it and give the folder";
  return false;
}

#endif

}  // namespace wym::cli
