// The manifest keeps every setting of the stub's and changes only its
// execution level; the version resource keeps its layout (a fixed part,
// one string table, the translation) with the vendor's texts and numbers;
// an icon replaces the stub's icon group and the images it names.
#include "tools/writer/update_identity.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "io/little_endian.h"
#include "tools/writer/pe_resources.h"
#include "tools/writer/utf8.h"

namespace wym::tools {
namespace {

// Gives a program image a new identity by editing its resources, and reads such an identity back.
// ApplyIdentity takes the resource list of the stub, changes the first manifest and the first
// version resource in memory, swaps the icon if there is one, and has WriteResources build the
// image. Version resources pass through a tree of Block values, so the parts nobody touches are
// written back with their contents. Whether an icon fits is found by building the whole image and
// comparing its size with room. During these trials an empty error text means "too large", so
// error must be empty before each of them.
bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t c = uint8_t(utf8[i]);
    const int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    uint32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    // A stray continuation byte, or a sequence that the end of the text cuts off, becomes one
    // U+FFFD, and reading goes on at the next byte. For a plain ASCII byte the added 1 makes the
    // length test pass at the last position.
    if (extra < 0 || i + size_t(extra) >= utf8.size() + (extra == 0)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    i += size_t(extra) + 1;
    if (cp >= 0x10000) {
      // Above 0xFFFF a character takes two units. U+1F600 leaves 0xF600 after the subtraction,
      // whose upper bits 0x3D give 0xD83D and whose lower bits 0x200 give 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    AppendUtf8(cp, &out);
  }
  return out;
}

// One block of a version resource: a key, a value (text when Text), blocks.
struct Block {
  std::u16string Key;
  bool Text = false;
  Bytes Value;
  std::vector<Block> Children;
};

size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// Reads a 6-byte head (length, value length, text mark), a zero-terminated key, the value and then
// the children, each part aligned to 4 bytes from the block's start. It appends to Key and
// Children, so b must be fresh. The depth limit bounds the recursion on nested input.
bool ParseBlock(const uint8_t* p, size_t n, Block* b, int depth = 0) {
  if (n < 6 || depth > 4) return false;
  const size_t length = LoadU16(p), valueLength = LoadU16(p + 2);
  if (length < 6 || length > n) return false;
  b->Text = LoadU16(p + 4) == 1;
  size_t at = 6;
  for (;; at += 2) {
    if (at + 2 > length) return false;
    const char16_t c = char16_t(LoadU16(p + at));
    if (!c) break;
    b->Key.push_back(c);
  }
  at = Align4(at + 2);
  // The value length counts UTF-16 units for a text and bytes otherwise. A count that reaches past
  // the block is cut at the block's end instead of being refused, and padding that already passes
  // the end gives an empty value.
  const size_t valueBytes = std::min(b->Text ? 2 * valueLength : valueLength, at < length ? length - at : 0);
  b->Value.assign(p + std::min(at, length), p + std::min(at, length) + valueBytes);
  at = Align4(at + valueBytes);
  while (at + 6 <= length) {
    Block child;
    if (!ParseBlock(p + at, length - at, &child, depth + 1)) return false;
    // The child was parsed, so its length is at least 6 and the loop moves forward.
    at = Align4(at + LoadU16(p + at));
    b->Children.push_back(std::move(child));
  }
  return true;
}

// Appends the block and fills in its head last, when the length is known. Positions are kept as
// offsets, since out may move while it grows. Alignment counts from the block's own start, which
// agrees with the parent's because each child starts on a multiple of 4.
void WriteBlock(const Block& b, Bytes* out) {
  const size_t start = out->size();
  out->resize(start + 6, 0);
  for (char16_t c : b.Key) {
    out->push_back(uint8_t(c));
    out->push_back(uint8_t(c >> 8));
  }
  // Adds the key's two zero bytes and the padding in one step: a key of one character ends at 8,
  // is 10 with its terminator, and the value starts at 12.
  out->resize(Align4(out->size() + 2 - start) + start, 0);
  out->insert(out->end(), b.Value.begin(), b.Value.end());
  for (const Block& child : b.Children) {
    out->resize(Align4(out->size() - start) + start, 0);
    WriteBlock(child, out);
  }
  StoreU16(out->data() + start, uint16_t(out->size() - start));
  StoreU16(out->data() + start + 2, uint16_t(b.Text ? b.Value.size() / 2 : b.Value.size()));
  StoreU16(out->data() + start + 4, b.Text ? 1 : 0);
}

// The pointer leads into b.Children and is lost as soon as that vector grows, so Rewrite looks
// each entry up afresh.
Block* Child(Block& b, const std::u16string& key) {
  for (Block& c : b.Children)
    if (c.Key == key) return &c;
  return nullptr;
}

Bytes TextValue(const std::string& utf8) {
  Bytes v;
  for (char16_t c : Utf16(utf8) + u'\0') {
    v.push_back(uint8_t(c));
    v.push_back(uint8_t(c >> 8));
  }
  return v;
}

// The version resource with the identity's texts and numbers.
bool Rewrite(Bytes* data, const UpdateIdentity& id, std::string* error) {
  Block root;
  if (!ParseBlock(data->data(), data->size(), &root) || root.Key != u"VS_VERSION_INFO" || root.Value.size() < 52)
    return Fail(error, "the updater program's version resource is damaged");
  if (!id.Version.empty()) {
    uint16_t n[4];
    VersionNumbers(id.Version, n);
    for (int at : {8, 16}) {
      StoreU32(root.Value.data() + at, uint32_t(n[0]) << 16 | n[1]);
      StoreU32(root.Value.data() + at + 4, uint32_t(n[2]) << 16 | n[3]);
    }
  }
  Block* info = Child(root, u"StringFileInfo");
  if (!info || info->Children.empty()) return Fail(error, "the updater program's version resource holds no texts");
  Block& table = info->Children.front();
  const std::pair<const char16_t*, const std::string*> texts[] = {
      {u"CompanyName", &id.Company}, {u"ProductName", &id.Product},    {u"FileDescription", &id.Description},
      {u"FileVersion", &id.Version}, {u"ProductVersion", &id.Version}, {u"LegalCopyright", &id.Copyright}};
  for (const auto& [key, text] : texts) {
    if (text->empty()) continue;
    Block* entry = Child(table, key);
    if (!entry) {
      table.Children.push_back(Block{key, true, {}, {}});
      entry = &table.Children.back();
    }
    entry->Text = true;
    entry->Value = TextValue(*text);
  }
  data->clear();
  WriteBlock(root, data);
  return true;
}

bool SetLevel(Bytes* manifest, bool administrator, std::string* error) {
  std::string text(manifest->begin(), manifest->end());
  const std::string mark = "level=\"";
  // If the element's name is missing, the inner search gives npos, the outer search from there
  // finds nothing either, and the test on end reports both cases alike.
  const size_t at = text.find(mark, text.find("requestedExecutionLevel"));
  const size_t end = at == std::string::npos ? at : text.find('"', at + mark.size());
  if (end == std::string::npos) return Fail(error, "the updater program's manifest names no execution level");
  text.replace(at + mark.size(), end - at - mark.size(), administrator ? "requireAdministrator" : "asInvoker");
  manifest->assign(text.begin(), text.end());
  return true;
}

struct IconImage {
  // An entry of an icon file and one of an icon group agree in these 12 bytes. After them the file
  // has a 4-byte offset and the group a 2-byte resource number, so only the tail has to be made
  // anew. A width or height of 0 stands for 256.
  uint8_t Entry[12];  // width, height, colours, reserved, planes, bits, size: as in both directories
  Bytes Data;
  uint32_t Width() const { return Entry[0] ? Entry[0] : 256; }
  uint32_t Height() const { return Entry[1] ? Entry[1] : 256; }
};

bool ReadIcon(const UpdateIdentity& id, std::vector<IconImage>* images, std::string* error) {
  const Bytes& b = id.Icon;
  if (b.size() < 6 || LoadU16(b.data()) != 0 || LoadU16(b.data() + 2) != 1 || LoadU16(b.data() + 4) == 0)
    return Fail(error, "icon " + id.IconName + ": not an icon file (.ico)");
  const size_t count = LoadU16(b.data() + 4);
  if (6 + 16 * count > b.size())
    return Fail(error, "icon " + id.IconName + ": the icon file ends inside its directory");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = b.data() + 6 + 16 * i;
    const uint64_t size = LoadU32(e + 8), at = LoadU32(e + 12);
    if (size == 0 || at + size > b.size())
      return Fail(error, "icon " + id.IconName + ": image " + std::to_string(i + 1) + " lies outside the icon file");
    IconImage image;
    std::memcpy(image.Entry, e, 12);
    image.Data.assign(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + size));
    images->push_back(std::move(image));
  }
  return true;
}

std::string SizeName(const IconImage& image) {
  return std::to_string(image.Width()) + "x" + std::to_string(image.Height()) + " (" +
         std::to_string(image.Data.size()) + " bytes)";
}

// The resources with the stub's first icon group replaced by images.
std::vector<Resource> WithIcon(std::vector<Resource> resources, const std::vector<const IconImage*>& images) {
  auto group = std::find_if(resources.begin(), resources.end(),
                            [](const Resource& r) { return r.Type.Id == kResourceGroupIcon && r.Type.Text.empty(); });
  Resource newGroup{{kResourceGroupIcon, {}}, {1, {}}, 0, 0, {}};
  std::set<uint16_t> dropped;
  if (group != resources.end()) {
    newGroup.Name = group->Name;
    newGroup.Language = group->Language;
    // The size test must come first, because it also covers the read of the count at offset 4. The
    // numbers are gathered before the group is erased, which would invalidate the iterator.
    for (size_t i = 0; 6 + 14 * i + 14 <= group->Data.size() && i < LoadU16(group->Data.data() + 4); ++i)
      dropped.insert(LoadU16(group->Data.data() + 6 + 14 * i + 12));
    resources.erase(group);
  }
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const Resource& r) {
                                   return r.Type.Id == kResourceIcon && r.Type.Text.empty() && r.Name.Text.empty() &&
                                          dropped.count(r.Name.Id);
                                 }),
                  resources.end());
  std::set<uint16_t> used;
  for (const Resource& r : resources)
    if (r.Type.Id == kResourceIcon && r.Type.Text.empty()) used.insert(r.Name.Id);
  Bytes& g = newGroup.Data;
  g.resize(6, 0);
  StoreU16(g.data() + 2, 1);
  StoreU16(g.data() + 4, uint16_t(images.size()));
  // Takes the lowest free numbers, so that icons left in the list keep theirs: with 1 and 3 in
  // use, two new images get 2 and 4.
  uint16_t next = 1;
  for (const IconImage* image : images) {
    while (used.count(next)) ++next;
    used.insert(next);
    g.insert(g.end(), image->Entry, image->Entry + 12);
    g.push_back(uint8_t(next));
    g.push_back(uint8_t(next >> 8));
    resources.push_back(Resource{{kResourceIcon, {}}, {next, {}}, newGroup.Language, 0, image->Data});
  }
  resources.push_back(std::move(newGroup));
  return resources;
}

}  // namespace

// Starts at the first digit, wherever it stands, and leaves missing parts 0: "v2.10-beta" gives 2,
// 10, 0, 0. A part above 65535 ends the reading and stays 0 with those after it, so "1.70000.3"
// gives 1, 0, 0, 0.
void VersionNumbers(const std::string& name, uint16_t out[4]) {
  std::fill(out, out + 4, uint16_t(0));
  size_t i = name.find_first_of("0123456789");
  for (int part = 0; part < 4 && i < name.size() && name[i] >= '0' && name[i] <= '9'; ++part) {
    uint32_t v = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && v <= 65535) v = v * 10 + uint32_t(name[i++] - '0');
    if (v > 65535) return;
    out[part] = uint16_t(v);
    if (i + 1 >= name.size() || name[i] != '.') return;
    ++i;
  }
}

bool ApplyIdentity(const Bytes& stub, const UpdateIdentity& identity, uint64_t room, Bytes* out,
                   std::vector<std::string>* warnings, std::string* error) {
  error->clear();
  std::vector<Resource> resources;
  if (!ReadResources(stub, &resources, error)) return false;
  bool manifest = false, version = false;
  for (Resource& r : resources) {
    if (!r.Type.Text.empty()) continue;
    if (r.Type.Id == kResourceManifest && !manifest) {
      if (!SetLevel(&r.Data, identity.Administrator, error)) return false;
      manifest = true;
    } else if (r.Type.Id == kResourceVersion && !version) {
      if (!Rewrite(&r.Data, identity, error)) return false;
      version = true;
    }
  }
  if (!manifest || !version)
    return Fail(error, std::string("the updater program has no ") + (manifest ? "version resource" : "manifest") +
                           " (an updater of an older build of wym)");
  // False has two meanings: with an error text the build failed, without one the image is larger
  // than room. The image is stored even when it is too large, which is why the trials after the
  // first use a separate buffer.
  auto fits = [&](const std::vector<Resource>& with, Bytes* image) {
    return WriteResources(stub, with, image, error) && image->size() <= room;
  };
  if (identity.Icon.empty()) {
    if (!WriteResources(stub, resources, out, error)) return false;
    if (out->size() > room)
      return Fail(error, "the updater program grows to " + std::to_string(out->size()) + " bytes; at most " +
                             std::to_string(room) + " fit in front of the container");
    return true;
  }
  std::vector<IconImage> images;
  if (!ReadIcon(identity, &images, error)) return false;
  std::vector<const IconImage*> all;
  for (const IconImage& image : images) all.push_back(&image);
  if (fits(WithIcon(resources, all), out)) return true;
  if (!error->empty()) return false;
  // Smallest first, as many as fit; the rest are named.
  std::vector<const IconImage*> bySize = all, kept;
  std::stable_sort(bySize.begin(), bySize.end(),
                   [](const IconImage* a, const IconImage* b) { return a->Data.size() < b->Data.size(); });
  Bytes without;
  if (!WriteResources(stub, WithIcon(resources, {}), &without, error)) return false;
  // Serves the messages only; the trial builds decide. An image also needs room for its directory
  // entries and for the rounding to the file alignment, so one slightly smaller than this may
  // still not fit.
  const uint64_t left = without.size() < room ? room - without.size() : 0;
  Bytes image;
  std::vector<const IconImage*> leftOut;
  // Each round builds the whole program with one more image. *out keeps the last set that fitted,
  // while a candidate that does not fit is taken off again and reported.
  for (const IconImage* candidate : bySize) {
    kept.push_back(candidate);
    if (fits(WithIcon(resources, kept), &image)) {
      *out = image;
    } else {
      if (!error->empty()) return false;
      kept.pop_back();
      leftOut.push_back(candidate);
    }
  }
  if (kept.empty())
    return Fail(error, "icon " + identity.IconName + ": none of its images fits the updater program: the smallest, " +
                           SizeName(*bySize.front()) + ", needs more than the " + std::to_string(left) +
                           " bytes left for an icon");
  for (const IconImage* image : leftOut)
    warnings->push_back("icon " + identity.IconName + ": the image " + SizeName(*image) +
                        " is left out: it does not fit the updater program (" + std::to_string(left) +
                        " bytes are left for the icon)");
  // The kept images in the order of the file, when that fits as well (the
  // data's alignment may differ by a few bytes); else in the order found.
  std::vector<const IconImage*> ordered;
  for (const IconImage* image : all)
    if (std::find(kept.begin(), kept.end(), image) != kept.end()) ordered.push_back(image);
  if (fits(WithIcon(resources, ordered), &image)) *out = std::move(image);
  // The last trial may have left a message, but *out already holds an image that fits, so the call
  // succeeds without one.
  error->clear();
  return true;
}

bool ReadIdentity(const Bytes& image, ImageIdentity* out, std::string* error) {
  std::vector<Resource> resources;
  if (!ReadResources(image, &resources, error)) return false;
  *out = ImageIdentity();
  bool groupSeen = false;
  for (const Resource& r : resources) {
    if (!r.Type.Text.empty()) continue;
    if (r.Type.Id == kResourceManifest && out->Manifest.empty()) {
      out->Manifest.assign(r.Data.begin(), r.Data.end());
      const size_t at = out->Manifest.find("level=\"", out->Manifest.find("requestedExecutionLevel"));
      const size_t end = at == std::string::npos ? at : out->Manifest.find('"', at + 7);
      if (end != std::string::npos) out->ExecutionLevel = out->Manifest.substr(at + 7, end - at - 7);
    } else if (r.Type.Id == kResourceVersion && out->Strings.empty()) {
      Block root;
      if (!ParseBlock(r.Data.data(), r.Data.size(), &root) || root.Value.size() < 52)
        return Fail(error, "the version resource is damaged");
      for (int i = 0; i < 4; ++i) {
        // The upper half of a little-endian 32-bit word lies 2 bytes further on, so the four
        // numbers are read at offsets 10, 8, 14 and 12. This undoes the packing in Rewrite.
        out->FileVersion[i] = LoadU16(root.Value.data() + 8 + (i < 2 ? 2 - 2 * i : 6 - 2 * (i - 2)));
        out->ProductVersion[i] = LoadU16(root.Value.data() + 16 + (i < 2 ? 2 - 2 * i : 6 - 2 * (i - 2)));
      }
      if (Block* info = Child(root, u"StringFileInfo"))
        for (const Block& table : info->Children)
          for (const Block& s : table.Children) {
            std::u16string value;
            for (size_t i = 0; i + 1 < s.Value.size(); i += 2) value.push_back(char16_t(LoadU16(s.Value.data() + i)));
            while (!value.empty() && value.back() == 0) value.pop_back();
            // Unlike Rewrite, this goes through each string table; when two tables hold the same
            // key, the later text replaces the earlier.
            out->Strings[Utf8(s.Key)] = Utf8(value);
          }
    } else if (r.Type.Id == kResourceGroupIcon && !groupSeen) {
      groupSeen = true;
      for (size_t i = 0; r.Data.size() >= 6 && i < LoadU16(r.Data.data() + 4) && 6 + 14 * i + 14 <= r.Data.size();
           ++i) {
        const uint8_t* e = r.Data.data() + 6 + 14 * i;
        out->IconSizes.emplace_back(e[0] ? e[0] : 256, e[1] ? e[1] : 256);
      }
    }
  }
  return true;
}

}  // namespace wym::tools
