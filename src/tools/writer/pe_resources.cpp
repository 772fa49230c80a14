// The resource section of a program image: a tree of three levels (type,
// name, language) of directories, then the leaves' data entries, the texts
// of named entries and the data, each piece at an offset from the start of
// the section; a data entry holds the address (RVA) of its data.
#include "tools/writer/pe_resources.h"

#include <algorithm>
#include <cstring>

#include "io/little_endian.h"

namespace wym::tools {
namespace {

// Takes a Windows program image apart and rebuilds it around a new resource section, all in
// memory. ParseImage checks the headers and fills an Image that the other steps work from;
// TreeReader then walks the resource tree into a flat list with one Resource for each leaf.
// Writing goes the other way: LayOut turns a list into section bytes for a given address, and
// WriteResources joins these with the parts in front and behind and corrects the headers. The
// checksum comes last, because it covers the bytes that the earlier steps change.
bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

uint64_t AlignUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }

constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kRelocationDirectory = 5;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;

struct Section {
  uint32_t HeaderAt;  // of its 40-byte header in the image
  uint32_t VirtualSize, VirtualAddress, RawSize, RawAt;
};

// The headers of an image as far as the resource section needs them.
struct Image {
  uint32_t Optional = 0;     // file offset of the optional header
  uint32_t Directories = 0;  // file offset of the data directories
  uint32_t DirectoryCount = 0;
  uint32_t SectionAlignment = 0, FileAlignment = 0;
  std::vector<Section> Sections;

  // Gives the address field of entry i, or 0 when the header has no such entry. In that case size
  // is left untouched, so callers set it to 0 beforehand.
  uint32_t Directory(uint32_t i, uint32_t* size = nullptr) const { return i < DirectoryCount ? At(i, size) : 0; }

  const Bytes* bytes = nullptr;

 private:
  uint32_t At(uint32_t i, uint32_t* size) const {
    const uint8_t* p = bytes->data() + Directories + 8 * i;
    if (size) *size = LoadU32(p + 4);
    return LoadU32(p);
  }
};

// Appends to image->Sections and keeps a pointer to b, so image must be fresh and b must outlive
// it. Later copies rely on the test that each section's raw range lies in the file.
bool ParseImage(const Bytes& b, Image* image) {
  image->bytes = &b;
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
  const uint64_t pe = LoadU32(b.data() + 0x3C);
  if (pe + 24 > b.size() || std::memcmp(b.data() + pe, "PE\0\0", 4) != 0) return false;
  const uint32_t sectionCount = LoadU16(b.data() + pe + 6);
  const uint32_t optionalSize = LoadU16(b.data() + pe + 20);
  const uint64_t optional = pe + 24;
  if (optional + optionalSize > b.size() || optionalSize < 72) return false;
  const uint16_t magic = LoadU16(b.data() + optional);
  uint32_t countAt;
  if (magic == 0x10B)
    countAt = 92;
  else if (magic == 0x20B)
    countAt = 108;
  else
    return false;
  if (optionalSize < countAt + 4) return false;
  image->Optional = uint32_t(optional);
  image->SectionAlignment = LoadU32(b.data() + optional + 32);
  image->FileAlignment = LoadU32(b.data() + optional + 36);
  image->Directories = uint32_t(optional + countAt + 4);
  // The count in the header is cut to the entries its size has room for: a 224-byte header of the
  // 32-bit format gives at most (224 - 92 - 4) / 8 = 16.
  image->DirectoryCount = std::min<uint32_t>(LoadU32(b.data() + optional + countAt), (optionalSize - countAt - 4) / 8);
  const uint64_t table = optional + optionalSize;
  if (table + uint64_t(sectionCount) * kSectionHeaderSize > b.size()) return false;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint8_t* h = b.data() + table + i * kSectionHeaderSize;
    Section s{uint32_t(table + i * kSectionHeaderSize), LoadU32(h + 8), LoadU32(h + 12), LoadU32(h + 16),
              LoadU32(h + 20)};
    if (uint64_t(s.RawAt) + s.RawSize > b.size()) return false;
    image->Sections.push_back(s);
  }
  return true;
}

// The section whose addresses hold rva, or null.
const Section* SectionOf(const Image& image, uint32_t rva) {
  for (const Section& s : image.Sections)
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < std::max(s.VirtualSize, s.RawSize)) return &s;
  return nullptr;
}

// Reads the resource tree of one section, every offset checked.
class TreeReader {
 public:
  TreeReader(const Bytes& image, const Section& section, std::vector<Resource>* out)
      : section_(section), out_(out), base_(image.data() + section.RawAt) {}

  // Walks one directory and calls itself for those below. The whole walk shares path: each level
  // overwrites its own part, and Leaf copies what has gathered there. The level limit ends the
  // recursion even when a directory refers to itself.
  bool Read(uint32_t at, int level, Resource& path) {
    if (level > 2 || !Fits(at, 16)) return false;
    const uint32_t count = uint32_t(LoadU16(base_ + at + 12)) + LoadU16(base_ + at + 14);
    if (!Fits(at + 16, uint64_t(count) * 8)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      // A tree whose directories share their parts could name more leaves than the section holds bytes.
      if (++visited_ > section_.RawSize) return false;
      const uint8_t* e = base_ + at + 16 + 8 * i;
      const uint32_t name = LoadU32(e), target = LoadU32(e + 4);
      ResourceKey key;
      // The high bit marks a text; the other bits are the offset of a 16-bit length with that many
      // UTF-16 units after it. An empty text is refused, because in a ResourceKey it would mean a
      // number.
      if (name & kSubdirectoryFlag) {
        const uint32_t textAt = name & ~kSubdirectoryFlag;
        if (!Fits(textAt, 2)) return false;
        const uint32_t length = LoadU16(base_ + textAt);
        if (length == 0 || !Fits(textAt + 2, uint64_t(length) * 2)) return false;
        for (uint32_t c = 0; c < length; ++c) key.Text.push_back(char16_t(LoadU16(base_ + textAt + 2 + 2 * c)));
      } else {
        key.Id = uint16_t(name);
      }
      if (level == 0) path.Type = key;
      if (level == 1) path.Name = key;
      if (level == 2) path.Language = key.Id;
      // In the target the same bit marks a further directory. Types and names must lead to one and
      // languages must not, so a leaf has all three parts of path set.
      if (target & kSubdirectoryFlag) {
        if (level == 2 || !Read(target & ~kSubdirectoryFlag, level + 1, path)) return false;
      } else {
        if (level != 2 || !Leaf(target, path)) return false;
      }
    }
    return true;
  }

 private:
  // Subtracts instead of adding, so that no sum can overflow; the first test keeps the difference
  // from wrapping below zero. RawSize is the limit because only those bytes are in the file.
  bool Fits(uint64_t at, uint64_t size) const { return at <= section_.RawSize && size <= section_.RawSize - at; }

  bool Leaf(uint32_t at, const Resource& path) {
    if (!Fits(at, 16)) return false;
    const uint32_t rva = LoadU32(base_ + at), size = LoadU32(base_ + at + 4);
    // A data entry holds an image address, while the rest of the tree uses section offsets. With
    // the section at 0x5000, address 0x5120 means offset 0x120.
    if (rva < section_.VirtualAddress || !Fits(uint64_t(rva) - section_.VirtualAddress, size)) return false;
    Resource r = path;
    r.CodePage = LoadU32(base_ + at + 8);
    const uint8_t* data = base_ + (rva - section_.VirtualAddress);
    r.Data.assign(data, data + size);
    out_->push_back(std::move(r));
    return true;
  }

  const Section& section_;
  std::vector<Resource>* out_;
  const uint8_t* base_;
  uint64_t visited_ = 0;
};

bool KeyBefore(const ResourceKey& a, const ResourceKey& b) {
  const bool an = !a.Text.empty(), bn = !b.Text.empty();
  if (an != bn) return an;  // texts come first
  return an ? a.Text < b.Text : a.Id < b.Id;
}

// The section's bytes for resources placed at address rva.
Bytes LayOut(std::vector<Resource> resources, uint32_t rva) {
  // Puts equal types, and equal names within a type, next to each other, so the grouping below
  // compares only with the last node. Resources with equal keys keep their input order.
  std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    if (!(a.Type == b.Type)) return KeyBefore(a.Type, b.Type);
    if (!(a.Name == b.Name)) return KeyBefore(a.Name, b.Name);
    return a.Language < b.Language;
  });
  // The tree: types, their names, their languages (indices into resources).
  struct NameNode {
    ResourceKey Key;
    std::vector<size_t> Leaves;
  };
  struct TypeNode {
    ResourceKey Key;
    std::vector<NameNode> Names;
  };
  std::vector<TypeNode> types;
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    if (types.empty() || !(types.back().Key == r.Type)) types.push_back({r.Type, {}});
    auto& names = types.back().Names;
    if (names.empty() || !(names.back().Key == r.Name)) names.push_back({r.Name, {}});
    names.back().Leaves.push_back(i);
  }
  auto directorySize = [](size_t entries) { return 16 + 8 * uint32_t(entries); };
  // Directories first: the root, every type's, every name's.
  uint32_t at = directorySize(types.size());
  std::vector<uint32_t> typeAt, nameAt;
  for (const TypeNode& t : types) {
    typeAt.push_back(at);
    at += directorySize(t.Names.size());
  }
  for (const TypeNode& t : types)
    for (const NameNode& n : t.Names) {
      nameAt.push_back(at);
      at += directorySize(n.Leaves.size());
    }
  const uint32_t entriesAt = at;
  at += 16 * uint32_t(resources.size());
  // The texts of named entries, each once.
  std::vector<std::pair<std::u16string, uint32_t>> texts;
  // Returns the offset of a known text or reserves room for a new one by moving at. Each text must
  // pass through here before out is allocated; the later calls made by key then find it and
  // reserve nothing.
  auto textOffset = [&](const std::u16string& text) {
    for (const auto& [t, o] : texts)
      if (t == text) return o;
    texts.emplace_back(text, at);
    at += 2 + 2 * uint32_t(text.size());
    return texts.back().second;
  };
  for (const TypeNode& t : types) {
    if (!t.Key.Text.empty()) textOffset(t.Key.Text);
    for (const NameNode& n : t.Names)
      if (!n.Key.Text.empty()) textOffset(n.Key.Text);
  }
  std::vector<uint32_t> dataAt;
  for (const Resource& r : resources) {
    at = uint32_t(AlignUp(at, 8));
    dataAt.push_back(at);
    at += uint32_t(r.Data.size());
  }
  // The zeros stay where nothing is stored later: the first 12 bytes of a directory, the last 4 of
  // a data entry and the padding.
  Bytes out(at, 0);
  auto key = [&](const ResourceKey& k) {
    return k.Text.empty() ? uint32_t(k.Id) : kSubdirectoryFlag | textOffset(k.Text);
  };
  auto directory = [&](uint32_t where, size_t named, size_t total) {
    StoreU16(out.data() + where + 12, uint16_t(named));
    StoreU16(out.data() + where + 14, uint16_t(total - named));
  };
  auto entry = [&](uint32_t where, size_t i, uint32_t name, uint32_t target) {
    StoreU32(out.data() + where + 16 + 8 * uint32_t(i), name);
    StoreU32(out.data() + where + 16 + 8 * uint32_t(i) + 4, target);
  };
  auto namedCount = [](const auto& list) {
    return size_t(std::count_if(list.begin(), list.end(), [](const auto& n) { return !n.Key.Text.empty(); }));
  };
  directory(0, namedCount(types), types.size());
  size_t nameIndex = 0;
  for (size_t ti = 0; ti < types.size(); ++ti) {
    const TypeNode& t = types[ti];
    entry(0, ti, key(t.Key), kSubdirectoryFlag | typeAt[ti]);
    directory(typeAt[ti], namedCount(t.Names), t.Names.size());
    for (size_t ni = 0; ni < t.Names.size(); ++ni, ++nameIndex) {
      const NameNode& n = t.Names[ni];
      entry(typeAt[ti], ni, key(n.Key), kSubdirectoryFlag | nameAt[nameIndex]);
      directory(nameAt[nameIndex], 0, n.Leaves.size());
      for (size_t li = 0; li < n.Leaves.size(); ++li) {
        const size_t r = n.Leaves[li];
        entry(nameAt[nameIndex], li, resources[r].Language, entriesAt + 16 * uint32_t(r));
      }
    }
  }
  for (const auto& [text, o] : texts) {
    StoreU16(out.data() + o, uint16_t(text.size()));
    for (size_t c = 0; c < text.size(); ++c) StoreU16(out.data() + o + 2 + 2 * c, uint16_t(text[c]));
  }
  for (size_t r = 0; r < resources.size(); ++r) {
    uint8_t* e = out.data() + entriesAt + 16 * r;
    // This is an address, not an offset, which ties the bytes to rva: at another address the
    // section would have to be laid out anew.
    StoreU32(e, rva + dataAt[r]);
    StoreU32(e + 4, uint32_t(resources[r].Data.size()));
    StoreU32(e + 8, resources[r].CodePage);
    if (!resources[r].Data.empty())
      std::memcpy(out.data() + dataAt[r], resources[r].Data.data(), resources[r].Data.size());
  }
  return out;
}

// Adds little-endian 16-bit words and folds each carry back into the low half, then adds the
// length. The field at fieldAt is skipped, so the stored value has no influence. Four bytes
// forming 0x0001 and 0xFFFF sum to 0x10000, fold to 1 and give 5. An odd last byte counts as a low
// half.
uint32_t Checksum(const Bytes& b, uint32_t fieldAt) {
  uint64_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    if (i == fieldAt || i == fieldAt + 2) continue;
    uint32_t word = b[i];
    if (i + 1 < b.size()) word |= uint32_t(b[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + b.size());
}

}  // namespace

// An image without a resource directory is no error and gives an empty list. When the tree is
// damaged, out may already hold some leaves, so use it only after true.
bool ReadResources(const Bytes& image, std::vector<Resource>* out, std::string* error) {
  Image pe;
  if (!ParseImage(image, &pe)) return Fail(error, "not a program image (no well-formed Windows program header)");
  out->clear();
  const uint32_t rva = pe.Directory(kResourceDirectory);
  if (rva == 0) return true;
  const Section* s = SectionOf(pe, rva);
  if (!s || s->VirtualAddress != rva) return Fail(error, "the resource directory does not start a section");
  Resource path;
  TreeReader reader(image, *s, out);
  if (!reader.Read(0, 0, path)) return Fail(error, "the resource directory is damaged");
  return true;
}

// The new section keeps the old address, so only what lies behind it has to move. The checks run
// before anything is built, and *out is assigned only at the very end, so a refusal leaves it as
// it was.
bool WriteResources(const Bytes& image, const std::vector<Resource>& resources, Bytes* out, std::string* error) {
  Image pe;
  if (!ParseImage(image, &pe)) return Fail(error, "not a program image (no well-formed Windows program header)");
  const uint32_t rva = pe.Directory(kResourceDirectory);
  const Section* rsrc = rva ? SectionOf(pe, rva) : nullptr;
  if (!rsrc || rsrc->VirtualAddress != rva) return Fail(error, "the program has no resource section of its own");
  uint32_t securitySize = 0;
  if (pe.Directory(kSecurityDirectory, &securitySize) || securitySize)
    return Fail(error, "the program is signed; sign the update that wym writes, not the updater program");
  if (LoadU32(image.data() + LoadU32(image.data() + 0x3C) + 12) != 0)
    return Fail(error, "the program carries a symbol table; name a stripped updater program");
  if (pe.FileAlignment == 0 || pe.SectionAlignment == 0) return Fail(error, "the program's alignments are zero");
  // Only the base relocations may lie behind the resources: they move.
  const uint32_t relocations = pe.Directory(kRelocationDirectory);
  uint64_t end = 0;
  for (const Section& s : pe.Sections) {
    end = std::max<uint64_t>(end, uint64_t(s.RawAt) + s.RawSize);
    if (&s == rsrc) continue;
    const bool behind = s.VirtualAddress > rsrc->VirtualAddress;
    if (behind && (s.VirtualAddress != relocations || !relocations))
      return Fail(error, "a section other than the base relocations lies behind the resources");
    // The part in front is copied as one run up to RawAt, so a section in front must end there at
    // the latest and one behind must not start earlier. Sections without file bytes are exempt.
    if (s.RawSize && (behind ? s.RawAt < rsrc->RawAt : uint64_t(s.RawAt) + s.RawSize > rsrc->RawAt))
      return Fail(error, "the sections lie in the file in another order than in memory");
  }
  if (end != image.size()) return Fail(error, "the program has bytes behind its last section");

  const Bytes section = LayOut(resources, rva);
  Bytes b(image.begin(), image.begin() + rsrc->RawAt);
  b.insert(b.end(), section.begin(), section.end());
  b.resize(AlignUp(b.size(), pe.FileAlignment), 0);
  const uint32_t rsrcRaw = uint32_t(b.size() - rsrc->RawAt);
  uint8_t* header = b.data() + rsrc->HeaderAt;
  StoreU32(header + 8, uint32_t(section.size()));
  StoreU32(header + 16, rsrcRaw);
  StoreU32(b.data() + pe.Directories + 8 * kResourceDirectory + 4, uint32_t(section.size()));
  // The next free address in memory: 0x5000 plus 0x1234 bytes rounds up to 0x7000 when the
  // alignment is 0x1000. The loop moves it past each section it places, so that it ends as the
  // size of the whole image.
  uint64_t nextVa = AlignUp(uint64_t(rva) + section.size(), pe.SectionAlignment);
  for (const Section& s : pe.Sections) {
    if (&s == rsrc || s.VirtualAddress < rsrc->VirtualAddress) continue;
    const uint32_t rawAt = uint32_t(b.size());
    b.insert(b.end(), image.begin() + s.RawAt, image.begin() + s.RawAt + s.RawSize);
    // Fetched after the insert, which may move b's storage and leave the earlier pointer dangling.
    header = b.data() + s.HeaderAt;
    StoreU32(header + 12, uint32_t(nextVa));
    StoreU32(header + 20, s.RawSize ? rawAt : 0);
    StoreU32(b.data() + pe.Directories + 8 * kRelocationDirectory, uint32_t(nextVa));
    nextVa = AlignUp(nextVa + std::max(s.VirtualSize, s.RawSize), pe.SectionAlignment);
  }
  StoreU32(b.data() + pe.Optional + 56, uint32_t(nextVa));  // SizeOfImage
  // The initialized data grows or shrinks with the resources' raw size.
  const uint32_t initialized = LoadU32(b.data() + pe.Optional + 8);
  // Unsigned wrapping keeps this right when the section shrinks: 0x8000 - 0x2000 + 0x1400 gives
  // 0x7400.
  StoreU32(b.data() + pe.Optional + 8, initialized - rsrc->RawSize + rsrcRaw);
  UpdateImageChecksum(&b);
  *out = std::move(b);
  return true;
}

bool ImageChecksums(const Bytes& file, uint32_t* stored, uint32_t* computed) {
  Image pe;
  if (!ParseImage(file, &pe)) return false;
  *stored = LoadU32(file.data() + pe.Optional + 64);
  *computed = Checksum(file, pe.Optional + 64);
  return true;
}

// Running this twice changes nothing, since the sum leaves its own field out. After bytes are
// appended it must run again, because the sum covers the whole file and its length.
bool UpdateImageChecksum(Bytes* file) {
  uint32_t stored, computed;
  if (!ImageChecksums(*file, &stored, &computed)) return false;
  Image pe;
  ParseImage(*file, &pe);
  StoreU32(file->data() + pe.Optional + 64, computed);
  return true;
}

bool CertificateTable(const Bytes& file, uint64_t* offset, uint64_t* size) {
  Image pe;
  if (!ParseImage(file, &pe)) return false;
  uint32_t length = 0;
  // Unlike the other directories used here, this one holds a file offset, so no section is looked
  // up.
  const uint32_t at = pe.Directory(kSecurityDirectory, &length);
  if (length == 0 || uint64_t(at) + length > file.size()) return false;
  *offset = at;
  *size = length;
  return true;
}

}  // namespace wym::tools
