/*
 * Keeps a whole file system in one sorted map from lower-case path keys to nodes, and answers the
 * platform calls from it. A path is split by Parts and joined by KeyOf into a key; because the map
 * is sorted, what lies below a folder is one unbroken run of keys. OpenFile puts an Open into the
 * handle table, and calls that take a handle get back to it through HandleOf. Node and Open share
 * the same Data, whose list of opens decides what sharing, renaming and deleting may do. Reset
 * must have made the root node before a path can be resolved, so the constructor runs it.
 */
#include "memory_platform.h"

#include <algorithm>
#include <cstring>

namespace wym::fuzz {

// The content of a file and the opens that share it.
struct MemoryPlatform::Data {
  // With Zeros 1000 and 24 stored bytes the size is 1024, and file offset 1000 is Bytes[0].
  uint64_t Zeros = 0;  // the content: this many zero bytes, then Bytes
  std::vector<uint8_t> Bytes;
  uint64_t Size() const { return Zeros + Bytes.size(); }
  // The zeros as real bytes, before the content is changed.
  void Materialize() {
    // Write and SetFileSize call this first: they use file offsets as indexes into Bytes, which is
    // right only while Zeros is 0.
    if (Zeros == 0) return;
    Bytes.insert(Bytes.begin(), size_t(Zeros), 0);
    Zeros = 0;
  }
  FileTime WriteTime = FileTime::From(kDefaultWriteTime);
  // Plain pointers that own nothing. An Open enters itself when it is made and leaves in its
  // destructor, so the list holds just the live ones.
  std::vector<Open*> Opens;
};

// One open of a file; duplicated handles share it, and its position.
struct MemoryPlatform::Open {
  // Owning the content here keeps it readable and writable after RemoveWhileOpen has erased the
  // node.
  std::shared_ptr<Data> File;
  FileAccess Access = FileAccess::Read;
  uint32_t Share = kShareNone;
  uint64_t Position = 0;
  Open(std::shared_ptr<Data> file, FileAccess access, uint32_t share)
      : File(std::move(file)), Access(access), Share(share) {
    // The list stores this address, so an Open must not be copied or moved. The handle table holds
    // pointers to it, so the table can grow freely.
    File->Opens.push_back(this);
  }
  ~Open() { File->Opens.erase(std::find(File->Opens.begin(), File->Opens.end(), this)); }
};

namespace {

constexpr uint32_t kShareWrite = 2;     // never asked for by the updater
constexpr uintptr_t kFirstHandle = 16;  // far from null and from InvalidFile()

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

char Folded(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// "*" and "?" against a name, without regard to ASCII case. A failed match
// after a star only moves that star's start on, so the time stays within
// the product of the two lengths however many stars the pattern holds.
bool WildcardMatch(const char* pattern, const char* name) {
  const char* star = nullptr;  // the last star seen, and where its match ends now
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      // star points behind the "*", so going back to it retries the rest of the pattern and not
      // the star itself.
      star = ++pattern;
      resume = name;
    } else if (*pattern && (*pattern == '?' || Folded(*pattern) == Folded(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      // Let the star take one more character and try again. "*ab" against "aab": the first "a"
      // matches, "b" fails on the second "a", so the name restarts at index 1 and "ab" fits.
      pattern = star;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // Stars left over match nothing and were skipped; any other rest means that the name was too
  // short, as with "a?" against "a".
  return *pattern == 0;
}

// Cuts the text to size - 1 bytes and ends it with a zero that the result does not count: "abcdef"
// into 4 bytes gives "abc" and 3.
uint32_t CopyOut(const std::string& text, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  uint32_t n = uint32_t(std::min<size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return n;
}

}  // namespace

MemoryPlatform::MemoryPlatform() { Reset(); }

void MemoryPlatform::Reset() {
  // Destroying the Opens takes them off their files' lists. Handle numbers start over after this,
  // so a handle kept from before may name a new file.
  handles_.clear();
  openHandles_ = 0;
  nodes_.clear();
  Node root;
  root.Folder = true;
  // The root's key is the empty string, which is what KeyOf gives for a count of 0; without this
  // node ParentExists would refuse every path with a single part.
  nodes_[""] = root;
  current_.clear();
}

bool MemoryPlatform::Parts(const char* path, std::vector<std::string>* parts, bool* trailing) const {
  parts->clear();
  if (!path || !*path) return false;
  const bool absolute = path[0] == '\\' || path[0] == '/';
  if (!absolute) *parts = current_;
  const char* p = path;
  *trailing = false;
  while (*p) {
    const char* start = p;
    while (*p && *p != '\\' && *p != '/') ++p;
    // With the current folder at "fz", the path "app\..\Data/x" becomes "fz", "Data", "x". The
    // trailing flag is worked out anew for each part, so the last one decides.
    std::string part(start, size_t(p - start));
    *trailing = *p != 0 && p[1] == 0;
    if (*p) ++p;
    // Empty parts come from a leading or a doubled separator.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." changes nothing, so a path cannot climb above it.
      if (!parts->empty()) parts->pop_back();
      continue;
    }
    parts->push_back(part);
  }
  return true;
}

// The count lets a caller ask for a folder on the way: "App", "Data" gives "app" for 1 and
// "app/data" for 2.
std::string MemoryPlatform::KeyOf(const std::vector<std::string>& parts, size_t count) {
  std::string key;
  for (size_t i = 0; i < count; ++i) {
    if (i) key += '/';
    key += Lower(parts[i]);
  }
  return key;
}

const MemoryPlatform::Node* MemoryPlatform::Find(const std::string& key) const {
  auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Success is 0, so a caller that tests the result as a condition takes the true branch when the
// parent is missing. The root has no parent and counts as missing too.
OsError MemoryPlatform::ParentExists(const std::vector<std::string>& parts) const {
  if (parts.empty()) return kErrPathNotFound;
  const Node* parent = Find(KeyOf(parts, parts.size() - 1));
  return parent && parent->Folder ? kErrSuccess : kErrPathNotFound;
}

MemoryPlatform::Open* MemoryPlatform::HandleOf(FileHandle h) const {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  // The lower bound is tested first, since the subtraction would wrap round for a smaller value. A
  // closed handle passes the range check but finds an empty slot, so it gives null as well.
  if (v < kFirstHandle || v - kFirstHandle >= handles_.size()) return nullptr;
  return handles_[v - kFirstHandle].get();
}

bool MemoryPlatform::AnyOpenBelow(const std::string& key) const {
  // The slash keeps neighbours out: "app" alone would also be a prefix of "app2/x".
  const std::string prefix = key + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it)
    if (it->second.File && !it->second.File->Opens.empty()) return true;
  return false;
}

void MemoryPlatform::PutFile(const std::string& path, const void* data, size_t size, uint64_t leadingZeros) {
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(path.c_str(), &parts, &trailing) || parts.empty()) return;
  for (size_t i = 1; i < parts.size(); ++i) {
    Node& folder = nodes_[KeyOf(parts, i)];
    folder.Folder = true;
    folder.Name = parts[i - 1];
    // A file that stood under this name turns into a folder.
    folder.File.reset();
  }
  Node& file = nodes_[KeyOf(parts, parts.size())];
  file.Folder = false;
  file.Name = parts.back();
  // New content rather than the old object refilled, so a handle still open on the old file goes
  // on seeing the old bytes.
  file.File = std::make_shared<Data>();
  file.File->Zeros = leadingZeros;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  file.File->Bytes.assign(bytes, bytes + size);
}

std::map<std::string, std::string> MemoryPlatform::FilesBelow(const std::string& folder) const {
  std::map<std::string, std::string> files;
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(folder.c_str(), &parts, &trailing)) return files;
  // For the root the prefix is empty and the walk covers the whole map; the test for files leaves
  // out the root's own node.
  const std::string prefix = parts.empty() ? "" : KeyOf(parts, parts.size()) + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it)
    if (!it->second.Folder && it->second.File) {
      const Data& d = *it->second.File;
      files[it->first.substr(prefix.size())] =
          std::string(size_t(d.Zeros), '\0') + std::string(d.Bytes.begin(), d.Bytes.end());
    }
  return files;
}

// ---- files and handles ----

OsError MemoryPlatform::OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition, uint32_t,
                                 FileHandle* out) {
  if (!out) return kErrInvalidParameter;
  *out = InvalidFile();
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(path, &parts, &trailing) || parts.empty() || trailing) return kErrPathNotFound;
  const std::string key = KeyOf(parts, parts.size());
  auto it = nodes_.find(key);
  if (it != nodes_.end() && it->second.Folder) return kErrAccessDenied;
  std::shared_ptr<Data> file;
  if (it == nodes_.end()) {
    // The parent is checked before the file, so that a missing folder and a missing file in an
    // existing folder give different errors.
    if (OsError e = ParentExists(parts)) return e;
    if (disposition == Disposition::OpenExisting) return kErrFileNotFound;
    Node& made = nodes_[key];
    made.Name = parts.back();
    made.File = std::make_shared<Data>();
    file = made.File;
  } else {
    file = it->second.File;
    // As CreateFile decides it: each open must share what the other asks for.
    auto needs = [](FileAccess a) {
      return a == FileAccess::Read ? kShareRead : a == FileAccess::Write ? kShareWrite : kShareRead | kShareWrite;
    };
    // Two readers that both share reading get along. A writer is refused while a reader has the
    // file with read sharing only, because that reader did not share writing.
    for (const Open* o : file->Opens)
      if ((o->Share & needs(access)) != needs(access) || (share & needs(o->Access)) != needs(o->Access))
        return kErrSharingViolation;
    // This comes after the sharing check, so a refused open leaves the content alone. The file is
    // emptied in place: other opens see it empty, and the name keeps its old case.
    if (disposition == Disposition::CreateAlways) {
      file->Zeros = 0;
      file->Bytes.clear();
      file->WriteTime = FileTime::From(kDefaultWriteTime);
    }
  }
  // Slots are not used again before Reset, so a stale handle is refused instead of reaching a
  // later file. The first open gets the value 16, the second 17.
  handles_.push_back(std::make_shared<Open>(file, access, share));
  ++openHandles_;
  *out = reinterpret_cast<FileHandle>(kFirstHandle + handles_.size() - 1);
  return kErrSuccess;
}

uint32_t MemoryPlatform::CopyFrom(const Data& d, uint64_t at, void* buffer, uint32_t count) {
  // Subtracting from the size avoids the overflow that at + count could have. At or beyond the end
  // the count is 0, which the readers report as success with nothing read.
  const uint64_t n = at >= d.Size() ? 0 : std::min<uint64_t>(count, d.Size() - at);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Takes at most two rounds, zeros and then stored bytes. With 10 zeros and 5 bytes, reading 6
  // from offset 8 clears 2 bytes and then copies 4 from Bytes[0].
  for (uint64_t left = n; left > 0;) {
    uint64_t piece;
    if (at < d.Zeros) {
      piece = std::min(left, d.Zeros - at);
      std::memset(out, 0, size_t(piece));
    } else {
      piece = left;
      std::memcpy(out, d.Bytes.data() + (at - d.Zeros), size_t(piece));
    }
    out += piece;
    at += piece;
    left -= piece;
  }
  return uint32_t(n);
}

OsError MemoryPlatform::Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  if (o->Access == FileAccess::Write) return kErrAccessDenied;
  const uint32_t n = CopyFrom(*o->File, o->Position, buffer, count);
  // The position belongs to the Open and moves by what was really read, not by what was asked for.
  o->Position += n;
  if (done) *done = n;
  return kErrSuccess;
}

OsError MemoryPlatform::ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  if (o->Access == FileAccess::Write) return kErrAccessDenied;
  if (offset > uint64_t(INT64_MAX) - count) return kErrInvalidParameter;
  // Reads at the given offset and leaves the position as it was, unlike Read.
  const uint32_t n = CopyFrom(*o->File, offset, buffer, count);
  if (done) *done = n;
  return kErrSuccess;
}

OsError MemoryPlatform::MapFile(FileHandle h, FileView* view) {
  *view = FileView{};
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  if (o->Access != FileAccess::Read || o->File->Zeros != 0 || o->File->Bytes.empty()) return kErrInvalidFunction;
  // The view is the vector's own buffer, not a copy: it holds only while the content is not
  // resized and something still owns the Data.
  view->Bytes = o->File->Bytes.data();
  view->Size = o->File->Bytes.size();
  return kErrSuccess;
}

OsError MemoryPlatform::CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) {
  // The offset is compared first, so the subtraction after it cannot wrap.
  if (!view.Bytes || offset > view.Size || count > view.Size - offset) return kErrInvalidParameter;
  std::memcpy(buffer, view.Bytes + offset, count);
  return kErrSuccess;
}

OsError MemoryPlatform::Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  if (o->Access == FileAccess::Read) return kErrAccessDenied;
  o->File->Materialize();
  std::vector<uint8_t>& bytes = o->File->Bytes;
  // Far beyond what a fuzz input can make: the updater has run away.
  if (o->Position + count > (uint64_t(1) << 30)) return kErrDiskFull;
  // A position beyond the end leaves a gap that resize fills with zeros: 4 bytes, position 10 and
  // a count of 2 make a file of 12, with bytes 4 to 9 zero.
  if (bytes.size() < o->Position + count) bytes.resize(size_t(o->Position + count));
  // With a count of 0 the buffer may be null, which memcpy must not be given.
  if (count) std::memcpy(bytes.data() + o->Position, buffer, count);
  o->Position += count;
  if (done) *done = count;
  return kErrSuccess;
}

OsError MemoryPlatform::Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) {
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  int64_t base;
  switch (origin) {
    case kSeekBegin:
      base = 0;
      break;
    case kSeekCurrent:
      base = int64_t(o->Position);
      break;
    case kSeekEnd:
      base = int64_t(o->File->Size());
      break;
    default:
      return kErrInvalidParameter;
  }
  // The base is not negative, so adding a negative distance cannot overflow; the positive case is
  // checked by subtraction. In a file of 100 bytes, -30 from the end gives 70 and -101 is refused.
  // Going beyond the end is allowed and does not grow the file.
  if (distance < 0 && base + distance < 0) return kErrNegativeSeek;
  if (distance > 0 && distance > INT64_MAX - base) return kErrInvalidParameter;
  o->Position = uint64_t(base + distance);
  if (position) *position = o->Position;
  return kErrSuccess;
}

OsError MemoryPlatform::Size(FileHandle h, uint64_t* size) {
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  if (size) *size = o->File->Size();
  return kErrSuccess;
}

void MemoryPlatform::Close(FileHandle h) {
  // A second close of the same handle stops here, so the count of open handles is not lowered
  // twice.
  if (!HandleOf(h)) return;
  // Letting go of the Open takes it off the file's list, which ends its hold on sharing, renaming
  // and deleting. The slot stays, so the other handles keep their numbers.
  handles_[reinterpret_cast<uintptr_t>(h) - kFirstHandle].reset();
  --openHandles_;
}

OsError MemoryPlatform::GetWriteTime(FileHandle h, FileTime* lastWrite) {
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  if (lastWrite) *lastWrite = o->File->WriteTime;
  return kErrSuccess;
}

OsError MemoryPlatform::SetWriteTime(FileHandle h, const FileTime& lastWrite) {
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  if (o->Access == FileAccess::Read) return kErrAccessDenied;
  // The time belongs to the content, so other opens see it and a rename keeps it. Write does not
  // touch it.
  o->File->WriteTime = lastWrite;
  return kErrSuccess;
}

// ---- names ----

bool MemoryPlatform::FindFirst(const char* path) {
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(path, &parts, &trailing) || parts.empty() || trailing) return false;
  const std::string& name = parts.back();
  // Without a wildcard this is a plain lookup, and a folder counts as found just like a file.
  if (name.find_first_of("*?") == std::string::npos) return Find(KeyOf(parts, parts.size())) != nullptr;
  // "*.*" matches every name, dotted or not.
  const std::string pattern =
      name.size() >= 3 && name.compare(name.size() - 2, 2, ".*") == 0 && name.find_first_not_of('*') == name.size() - 2
          ? std::string("*")
          : name;
  const std::string folder = KeyOf(parts, parts.size() - 1);
  const std::string prefix = folder.empty() ? "" : folder + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    // With the prefix "app/", the key "app/data" is a direct child, while "app/data/x" has another
    // slash and is passed over. The empty key is the root itself.
    if (it->first.empty() || it->first.find('/', prefix.size()) != std::string::npos) continue;  // deeper
    if (WildcardMatch(pattern.c_str(), it->second.Name.c_str())) return true;
  }
  return false;
}

OsError MemoryPlatform::MakeDirectory(const char* path) {
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(path, &parts, &trailing)) return kErrPathNotFound;
  if (parts.empty()) return kErrAlreadyExists;
  const std::string key = KeyOf(parts, parts.size());
  // Whatever holds the name, file or folder, blocks the new folder.
  if (Find(key)) return kErrAlreadyExists;
  if (OsError e = ParentExists(parts)) return e;
  Node& made = nodes_[key];
  made.Folder = true;
  made.Name = parts.back();
  return kErrSuccess;
}

OsError MemoryPlatform::Rename(const char* from, const char* to) {
  std::vector<std::string> a, b;
  bool trailingA = false, trailingB = false;
  if (!Parts(from, &a, &trailingA) || !Parts(to, &b, &trailingB) || a.empty() || b.empty()) return kErrPathNotFound;
  const std::string keyA = KeyOf(a, a.size()), keyB = KeyOf(b, b.size());
  auto it = nodes_.find(keyA);
  // ParentExists gives an error, and so true, when the folder is missing; then the path is at
  // fault, else only the name.
  if (it == nodes_.end()) return ParentExists(a) ? kErrPathNotFound : kErrFileNotFound;
  if (keyA == keyB) {  // a change of case only
    it->second.Name = b.back();
    return kErrSuccess;
  }
  if (Find(keyB)) return kErrAlreadyExists;
  if (OsError e = ParentExists(b)) return e;
  // Moving "app" to "app/old" would cut the folder off from the root.
  if (keyB.compare(0, keyA.size() + 1, keyA + "/") == 0) return kErrInvalidParameter;  // into itself
  // The copy is needed because the node is erased below. It shares the content through the
  // pointer, so no file bytes are copied.
  Node moved = it->second;
  if (moved.File && !moved.File->Opens.empty()) return kErrSharingViolation;
  if (moved.Folder && AnyOpenBelow(keyA)) return kErrAccessDenied;
  moved.Name = b.back();
  if (moved.Folder) {
    const std::string prefix = keyA + "/";
    std::vector<std::pair<std::string, Node>> below;
    // Moves each key below the folder to the new prefix: from "app" to "new", "app/lib/a" becomes
    // "new/lib/a". erase returns the next position, so the walk goes on past the removed entry.
    for (auto n = nodes_.lower_bound(prefix); n != nodes_.end() && n->first.compare(0, prefix.size(), prefix) == 0;) {
      below.emplace_back(keyB + "/" + n->first.substr(prefix.size()), n->second);
      n = nodes_.erase(n);
    }
    for (auto& [key, node] : below) nodes_[key] = node;
  }
  nodes_.erase(keyA);
  nodes_[keyB] = moved;
  return kErrSuccess;
}

OsError MemoryPlatform::Remove(const char* path) {
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(path, &parts, &trailing) || parts.empty()) return kErrPathNotFound;
  auto it = nodes_.find(KeyOf(parts, parts.size()));
  if (it == nodes_.end()) return ParentExists(parts) ? kErrPathNotFound : kErrFileNotFound;
  if (it->second.Folder) return kErrAccessDenied;
  if (!it->second.File->Opens.empty()) return kErrSharingViolation;
  nodes_.erase(it);
  return kErrSuccess;
}

OsError MemoryPlatform::RemoveFolder(const char* path) {
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(path, &parts, &trailing) || parts.empty()) return kErrPathNotFound;
  const std::string key = KeyOf(parts, parts.size());
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return ParentExists(parts) ? kErrPathNotFound : kErrFileNotFound;
  if (!it->second.Folder) return kErrPathNotFound;
  const std::string prefix = key + "/";
  // The first key at or after the prefix settles it: if that one is not below the folder, none is.
  auto below = nodes_.lower_bound(prefix);
  if (below != nodes_.end() && below->first.compare(0, prefix.size(), prefix) == 0) return kErrDirNotEmpty;
  // Windows keeps a process's current folder in use.
  if (current_.size() >= parts.size() && KeyOf(current_, parts.size()) == key) return kErrSharingViolation;
  nodes_.erase(it);
  return kErrSuccess;
}

OsError MemoryPlatform::Flush(FileHandle h) { return HandleOf(h) ? kErrSuccess : kErrInvalidHandle; }

OsError MemoryPlatform::RemoveWhileOpen(FileHandle h, const char* path) {
  Open* o = HandleOf(h);
  if (!o || o->Access != FileAccess::ReadWrite) return o ? kErrAccessDenied : kErrInvalidHandle;
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(path, &parts, &trailing) || parts.empty()) return kErrPathNotFound;
  auto it = nodes_.find(KeyOf(parts, parts.size()));
  // Comparing the content objects makes sure that the path still names the file behind the handle.
  // A folder has no content and so never matches.
  if (it == nodes_.end() || it->second.File != o->File) return kErrFileNotFound;
  // The name goes at once: nobody could open it before the close anyway.
  nodes_.erase(it);
  return kErrSuccess;
}

OsError MemoryPlatform::SetFileSize(FileHandle h, uint64_t size) {
  Open* o = HandleOf(h);
  if (!o) return kErrInvalidHandle;
  if (o->Access == FileAccess::Read) return kErrAccessDenied;
  if (size > (uint64_t(1) << 30)) return kErrDiskFull;
  o->File->Materialize();
  // Cuts the content or adds zeros at its end; the position then moves to the new end.
  o->File->Bytes.resize(size_t(size));
  o->Position = size;
  return kErrSuccess;
}

OsError MemoryPlatform::FileId(FileHandle h, uint64_t* id) {
  Open* o = HandleOf(h);
  if (id) *id = 0;
  // The address of the content serves as the id: equal for two opens of one file, and different
  // for two files that exist at the same time.
  if (!o || !id) return kErrInvalidHandle;
  *id = uint64_t(reinterpret_cast<uintptr_t>(o->File.get()));
  return kErrSuccess;
}

OsError MemoryPlatform::SetCurrentDir(const char* path) {
  std::vector<std::string> parts;
  bool trailing = false;
  if (!Parts(path, &parts, &trailing)) return kErrPathNotFound;
  const Node* n = Find(KeyOf(parts, parts.size()));
  if (!n) return kErrFileNotFound;
  if (!n->Folder) return kErrPathNotFound;
  // Stored in the case the caller wrote, and GetCurrentDir gives it back that way.
  current_ = parts;
  return kErrSuccess;
}

OsError MemoryPlatform::GetCurrentDir(char* buffer, uint32_t size) {
  std::string out;
  for (const std::string& part : current_) out += "\\" + part;
  // The root has no parts, so the loop leaves nothing and the separator alone stands for it.
  if (out.empty()) out = "\\";
  if (!buffer || out.size() + 1 > size) {
    if (buffer && size) buffer[0] = 0;
    return kErrInsufficientBuffer;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return kErrSuccess;
}

OsError MemoryPlatform::ModulePath(char* buffer, uint32_t size) {
  CopyOut("\\fz\\u.exe", buffer, size);
  return kErrSuccess;
}

// ---- text ----

bool MemoryPlatform::IsLeadByte(uint32_t codePage, uint8_t b) {
  // Code page 0 stands for the ANSI one, 932 here. Its lead bytes come in two ranges because 0xA1
  // to 0xDF between them are single-byte katakana.
  switch (codePage == 0 ? AnsiCodePage() : codePage) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

// ---- registry and INI files ----

OsError MemoryPlatform::PathFromAnsi(const char* text, char* out, uint32_t size) {
  if (!text) return kErrInvalidParameter;
  const size_t n = std::strlen(text);
  // A length equal to size is refused as well, as the ending zero needs a place: 259 characters
  // fit into 260 bytes.
  if (out == nullptr || n >= size) {
    if (out && size) *out = 0;
    return kErrInsufficientBuffer;
  }
  std::memcpy(out, text, n + 1);
  return kErrSuccess;
}

OsError MemoryPlatform::RegOpen(uint32_t, const char*, RegView, RegKey* out) {
  if (out) *out = nullptr;
  return kErrFileNotFound;
}

uint32_t MemoryPlatform::IniRead(const char* section, const char* key, const char* defaultText, char* buffer,
                                 uint32_t size, const char*) {
  if (!buffer || size == 0) return 0;
  if (!section || !key) {  // the list of sections or keys of a missing file: empty
    buffer[0] = 0;
    // Such a list ends with an empty string, so an empty one is two zeros.
    if (size > 1) buffer[1] = 0;
    return 0;
  }
  // No INI file exists here, so the answer is the caller's default, without blanks at its end.
  std::string def = defaultText ? defaultText : "";
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.pop_back();
  return CopyOut(def, buffer, size);
}

}  // namespace wym::fuzz
