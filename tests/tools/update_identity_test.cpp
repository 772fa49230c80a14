// The updater program of one update: its manifest level, version resource
// and icon as the builder writes them, read back by a resource reader of
// the test's own (not the writer's), over a fabricated stub with the
// sections of the real one (code, resources, base relocations) and, in the
// Windows tree, over the real wymupd.exe as well.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "io/little_endian.h"
#include "model/run_state.h"
#include "tools/writer/pe_resources.h"
#include "tools/writer/update_identity.h"

namespace wym::tools {
namespace {

// Builds a small PE32+ image in memory, has ApplyIdentity write a vendor's level, version texts
// and icon into it, and checks the result. Find and VersionText parse the output bytes on their
// own, so a mistake shared by the library's writer and reader still shows; ReadIdentity is then
// checked against the same values. ExpectConsistent compares the rewritten headers with the
// sections. These helpers rely on the fixed header offsets below and on the section order .text,
// .rsrc, .reloc, so they suit images shaped like Stub's; the test over built programs uses the
// library's readers instead.
constexpr uint32_t kPe = 0x80, kOpt = kPe + 24, kSections = kOpt + 0xF0;

const char kManifest[] =
    "<assembly><trustInfo><security><requestedPrivileges>"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
    "</requestedPrivileges></security></trustInfo>"
    "<dpiAwareness>PerMonitorV2, System</dpiAwareness></assembly>";

// ---- the test's own reading of an image ----

struct Section {
  // The order is that of the header fields at offsets 8, 12, 16 and 20, which SectionAt relies on
  // when it fills the struct by position. Va and VirtualSize describe the loaded image, RawAt and
  // RawSize the file.
  uint32_t VirtualSize, Va, RawSize, RawAt;
};
// Section headers are 40 bytes each and follow the 0xF0-byte optional header, so header 1 starts
// at 0x188 + 40 = 0x1B0. The index is not checked against the section count.
Section SectionAt(const Bytes& b, int i) {
  const uint8_t* h = b.data() + kSections + 40 * i;
  return {LoadU32(h + 8), LoadU32(h + 12), LoadU32(h + 16), LoadU32(h + 20)};
}
// The data directories of a PE32+ header start 112 bytes in and take 8 bytes each: field 0 is the
// address, field 1 the size. The tests use index 2 for resources and 5 for base relocations.
uint32_t Directory(const Bytes& b, int i, int field = 0) { return LoadU32(b.data() + kOpt + 112 + 8 * i + 4 * field); }

// The data of resource type/id (first language), found by walking the
// directory as the loader does; empty when absent.
Bytes Find(const Bytes& b, uint16_t type, uint16_t id) {
  // Offsets inside the resource tree count from the start of .rsrc, taken here to be section 1;
  // only the leaf holds an address in the loaded image.
  const Section s = SectionAt(b, 1);
  const uint8_t* base = b.data() + s.RawAt;
  // Searches one directory level and returns the offset of the matching child, with the high bit
  // that marks a subdirectory masked off. Zero can stand for "not found" because offset 0 is the
  // root, which is no entry's child in a well-formed tree. The key 0xFFFF takes the first entry
  // whatever its id.
  auto lookup = [&](uint32_t dir, uint16_t key) -> uint32_t {
    // Named entries come before those with ids, and the two counts are stored apart. A named entry
    // has the high bit set in its first field, so it can't equal a 16-bit id.
    const uint32_t count = LoadU16(base + dir + 12) + LoadU16(base + dir + 14);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = base + dir + 16 + 8 * i;
      if (key == 0xFFFF || LoadU32(e) == key) return LoadU32(e + 4) & 0x7FFFFFFF;
    }
    return 0;
  };
  uint32_t names = lookup(0, type);
  if (!names) return {};
  uint32_t langs = lookup(names, id);
  if (!langs) return {};
  const uint32_t leaf = lookup(langs, 0xFFFF);
  const uint32_t rva = LoadU32(base + leaf), size = LoadU32(base + leaf + 4);
  // The leaf's address is relative to the image, so the section's own address is taken off to get
  // back to file bytes: 0x2100 in a section at 0x2000 is base + 0x100.
  const uint8_t* data = base + (rva - s.Va);
  return Bytes(data, data + size);
}

// The texts of a version resource's first string table, by key, found by
// scanning for the UTF-16 key and taking the value behind it.
std::string VersionText(const Bytes& version, const std::u16string& key) {
  std::string k;
  for (char16_t c : key) k += {char(c), char(c >> 8)};
  // The key's terminator is part of the search, so a longer key that merely begins with the same
  // letters doesn't match.
  k += {0, 0};
  const std::string all(version.begin(), version.end());
  size_t at = all.find(k);
  if (at == std::string::npos) return "<missing>";
  // Skips the key and rounds up to the next multiple of 4, where the value starts. "CompanyName"
  // with its zero ends 6 + 24 = 30 bytes into its block, so the value is at 32.
  at = (at + k.size() + 3) & ~size_t(3);
  std::string out;
  for (; at + 1 < all.size() && (all[at] || all[at + 1]); at += 2) {
    const uint32_t c = uint8_t(all[at]) | uint32_t(uint8_t(all[at + 1])) << 8;
    // Characters outside ASCII become '?', which keeps the expected texts plain; the arrow in
    // Vendor's description shows up that way.
    out += c < 0x80 ? char(c) : '?';
  }
  return out;
}

// ---- a fabricated stub ----

void Block(Bytes& out, const std::u16string& key, bool text, const Bytes& value, const std::vector<Bytes>& children) {
  const size_t start = out.size();
  out.resize(start + 6);
  for (char16_t c : key + u'\0') out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8)});
  while ((out.size() - start) % 4) out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  for (const Bytes& c : children) {
    while ((out.size() - start) % 4) out.push_back(0);
    out.insert(out.end(), c.begin(), c.end());
  }
  // The lengths are filled in last because the total is known only now. The value length counts
  // characters for text and bytes for binary data: "the wym authors" with its zero is 16, though
  // it takes 32 bytes, and its CompanyName block is 64 bytes long.
  StoreU16(out.data() + start, uint16_t(out.size() - start));
  StoreU16(out.data() + start + 2, uint16_t(text ? value.size() / 2 : value.size()));
  StoreU16(out.data() + start + 4, text ? 1 : 0);
}
Bytes Utf16Z(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s + u'\0') b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  return b;
}
// Builds the blocks from the inside out, since a parent copies its children's finished bytes. The
// root's key ends at byte 38, so the 52 fixed bytes lie at 40 to 91; the tests read the version
// numbers from there.
Bytes VersionResource() {
  Bytes fixed(52, 0);
  StoreU32(fixed.data(), 0xFEEF04BD);
  // File version 2.2, unlike Vendor's 1.1, so a number that was kept can be told from one that was
  // replaced.
  StoreU32(fixed.data() + 8, 0x00020002);
  Bytes company, copyright, table, strings, root;
  Block(company, u"CompanyName", true, Utf16Z(u"the wym authors"), {});
  Block(copyright, u"LegalCopyright", true, Utf16Z(u"Copyright (c) the wym authors"), {});
  Block(table, u"040904B0", true, {}, {company, copyright});
  Block(strings, u"StringFileInfo", true, {}, {table});
  Block(root, u"VS_VERSION_INFO", false, fixed, {strings});
  return root;
}

// Headers, .text (0x200 bytes), .rsrc (made by the writer from the
// resources) and .reloc, as the linker lays out the updater.
Bytes Stub() {
  Bytes b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  StoreU32(b.data() + 0x3C, kPe);
  std::memcpy(b.data() + kPe, "PE\0\0", 4);
  StoreU16(b.data() + kPe + 6, 3);
  StoreU16(b.data() + kPe + 20, 0xF0);
  StoreU16(b.data() + kOpt, 0x20B);
  StoreU32(b.data() + kOpt + 32, 0x1000);
  StoreU32(b.data() + kOpt + 36, 0x200);
  StoreU32(b.data() + kOpt + 108, 16);
  // Fills one section header; each section takes 0x200 bytes in the file, one unit of the file
  // alignment set above.
  auto section = [&](int i, const char* name, uint32_t va, uint32_t size, uint32_t rawAt) {
    uint8_t* h = b.data() + kSections + 40 * i;
    std::memcpy(h, name, std::strlen(name));
    StoreU32(h + 8, size);
    StoreU32(h + 12, va);
    StoreU32(h + 16, 0x200);
    StoreU32(h + 20, rawAt);
  };
  section(0, ".text", 0x1000, 0x10, 0x400);
  // The section starts out as an empty placeholder; WriteResources below puts the tree into it.
  section(1, ".rsrc", 0x2000, 0x10, 0x600);
  section(2, ".reloc", 0x3000, 0xC, 0x800);
  StoreU32(b.data() + kOpt + 112 + 16, 0x2000);
  StoreU32(b.data() + kOpt + 112 + 20, 0x10);
  StoreU32(b.data() + kOpt + 112 + 40, 0x3000);
  StoreU32(b.data() + kOpt + 112 + 44, 0xC);
  StoreU32(b.data() + kOpt + 56, 0x4000);
  b.resize(0xA00, 0);
  std::memset(b.data() + 0x400, 0xC3, 0x10);
  StoreU32(b.data() + 0x800, 0x1000);  // one relocation block: page 0x1000, 12 bytes
  StoreU32(b.data() + 0x804, 12);
  // A group of one 16x16 icon: a 6-byte header and a 14-byte entry whose size field, 8, and last
  // field, id 1, match the icon resource below.
  Bytes group = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 8, 0, 0, 0, 1, 0};
  std::vector<Resource> resources = {
      {{kResourceIcon, {}}, {1, {}}, 0x411, 0, Bytes(8, 0xAA)},
      {{kResourceGroupIcon, {}}, {1, {}}, 0x411, 0, group},
      {{kResourceVersion, {}}, {1, {}}, 0, 0, VersionResource()},
      {{kResourceManifest, {}}, {1, {}}, 0, 0, Bytes(kManifest, kManifest + sizeof kManifest - 1)},
  };
  Bytes out;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(WriteResources(b, resources, &out, &error)) << error;
  return out;
}

// An .ico file with images of the given sizes (width = height) and byte counts.
Bytes Icon(const std::vector<std::pair<int, size_t>>& images) {
  Bytes b = {0, 0, 1, 0, uint8_t(images.size()), 0};
  // Image data starts behind the 6-byte header and the 16-byte entries. With three images the
  // first lies at 54, and each next offset grows by the size before it.
  uint32_t at = uint32_t(6 + 16 * images.size());
  Bytes data;
  for (const auto& [side, size] : images) {
    // The side is stored in one byte, so 256 is written as 0, as the icon format has it.
    const uint8_t s = uint8_t(side == 256 ? 0 : side);
    b.insert(b.end(), {s, s, 0, 0, 1, 0, 32, 0});
    b.resize(b.size() + 8);
    StoreU32(b.data() + b.size() - 8, uint32_t(size));
    StoreU32(b.data() + b.size() - 4, at);
    at += uint32_t(size);
    // Fills the data with the side as its byte value, so a test can tell which image ended up in a
    // resource: 0x300 bytes of 16 for the small one.
    data.insert(data.end(), size, uint8_t(side));
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The identity used by most tests here. Icon stays unset, which keeps the stub's own, and the
// description holds a non-ASCII arrow to exercise the conversion from UTF-8 to UTF-16.
UpdateIdentity Vendor(bool administrator) {
  UpdateIdentity id;
  id.Administrator = administrator;
  id.Company = "Example Software";
  id.Product = "Sample App";
  id.Description = "Sample App 1.0 \xE2\x86\x92 1.1 update";
  id.Version = "1.1";
  id.Copyright = "Copyright (C) 2024 Example Software";
  return id;
}

// The checks every rewritten image must pass: the headers describe the
// sections as they lie, the relocations moved with their directory, the
// checksum matches the bytes.
void ExpectConsistent(const Bytes& image) {
  const Section text = SectionAt(image, 0), rsrc = SectionAt(image, 1), reloc = SectionAt(image, 2);
  EXPECT_EQ(text.RawAt, 0x400u);
  EXPECT_EQ(Directory(image, 2), rsrc.Va);
  EXPECT_EQ(Directory(image, 2, 1), rsrc.VirtualSize);
  // No gap and no overlap in the file: if .rsrc grows, .reloc has to start exactly where it ends.
  EXPECT_EQ(rsrc.RawAt + rsrc.RawSize, reloc.RawAt);
  EXPECT_EQ(rsrc.RawSize % 0x200, 0u);
  EXPECT_GE(reloc.Va, rsrc.Va + rsrc.VirtualSize);
  EXPECT_EQ(reloc.Va % 0x1000, 0u);
  EXPECT_EQ(Directory(image, 5), reloc.Va);
  EXPECT_EQ(LoadU32(image.data() + reloc.RawAt), 0x1000u) << "the relocation block moved whole";
  // The image size in the header is the end of the last section rounded up to a whole page; in the
  // stub's header 0x3000 + 0xC gives 0x4000.
  EXPECT_EQ(LoadU32(image.data() + kOpt + 56), (reloc.Va + reloc.VirtualSize + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(image.size(), reloc.RawAt + reloc.RawSize);
  // The two start out different, so the comparison can't pass on values that were not filled in.
  uint32_t stored = 0, computed = 1;
  ASSERT_TRUE(ImageChecksums(image, &stored, &computed));
  EXPECT_EQ(stored, computed);
}

TEST(UpdateIdentity, AdminAndUserUpdatesCarryTheirLevelAndTheVendorsVersionResource) {
  const Bytes stub = Stub();
  for (bool admin : {true, false}) {
    SCOPED_TRACE(admin ? "admin" : "user");
    Bytes image;
    std::vector<std::string> warnings;
    std::string error;
    // The third argument caps the size of the rewritten image; the icon test below lowers it to
    // force images out.
    ASSERT_TRUE(ApplyIdentity(stub, Vendor(admin), kSelfExtractOffset, &image, &warnings, &error)) << error;
    EXPECT_TRUE(warnings.empty());
    ExpectConsistent(image);
    const Bytes m = Find(image, kResourceManifest, 1);
    const std::string manifest(m.begin(), m.end());
    const std::string level = admin ? "requireAdministrator" : "asInvoker";
    EXPECT_NE(manifest.find("level=\"" + level + "\" uiAccess=\"false\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("PerMonitorV2, System"), std::string::npos);
    const Bytes v = Find(image, kResourceVersion, 1);
    ASSERT_GT(v.size(), 92u);
    // Offset 40 is where the fixed part starts, and 8 is its file version: major in the high half,
    // minor in the low half, so 1.1 is 0x00010001.
    EXPECT_EQ(LoadU32(v.data() + 40 + 8), 0x00010001u) << "file version 1.1.0.0";
    EXPECT_EQ(LoadU32(v.data() + 40 + 12), 0u);
    EXPECT_EQ(LoadU32(v.data() + 40 + 16), 0x00010001u) << "product version 1.1.0.0";
    EXPECT_EQ(VersionText(v, u"CompanyName"), "Example Software");
    EXPECT_EQ(VersionText(v, u"ProductName"), "Sample App");
    EXPECT_EQ(VersionText(v, u"FileDescription"), "Sample App 1.0 ? 1.1 update");
    EXPECT_EQ(VersionText(v, u"FileVersion"), "1.1");
    EXPECT_EQ(VersionText(v, u"ProductVersion"), "1.1");
    EXPECT_EQ(VersionText(v, u"LegalCopyright"), "Copyright (C) 2024 Example Software");
    EXPECT_EQ(Find(image, kResourceIcon, 1), Bytes(8, 0xAA)) << "the stub's icon stays";

    ImageIdentity read;
    ASSERT_TRUE(ReadIdentity(image, &read, &error)) << error;
    EXPECT_EQ(read.ExecutionLevel, level);
    // The library's reader gives UTF-8 back, so here the arrow itself must survive, not just its
    // place.
    EXPECT_EQ(read.Strings["FileDescription"], "Sample App 1.0 \xE2\x86\x92 1.1 update");
    EXPECT_EQ(read.FileVersion[0], 1);
    EXPECT_EQ(read.FileVersion[1], 1);
  }
}

TEST(UpdateIdentity, WhatTheDescriptionLeavesOutStaysTheStubs) {
  // Only the product name is set; the stub has no ProductName, so this text is added while the
  // others are kept.
  UpdateIdentity id;
  id.Product = "Sample App";
  Bytes image;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(ApplyIdentity(Stub(), id, kSelfExtractOffset, &image, &warnings, &error)) << error;
  const Bytes v = Find(image, kResourceVersion, 1);
  EXPECT_EQ(VersionText(v, u"CompanyName"), "the wym authors");
  EXPECT_EQ(VersionText(v, u"LegalCopyright"), "Copyright (c) the wym authors");
  EXPECT_EQ(VersionText(v, u"ProductName"), "Sample App");
  EXPECT_EQ(LoadU32(v.data() + 40 + 8), 0x00020002u) << "the stub's version numbers";
}

TEST(UpdateIdentity, AnIconTakesTheImagesThatFitSmallestFirstAndNamesTheRest) {
  const Bytes stub = Stub();
  UpdateIdentity id = Vendor(false);
  id.IconName = "app.ico";
  id.Icon = Icon({{16, 0x300}, {256, 0x3000}, {32, 0x500}});
  std::vector<std::string> warnings;
  std::string error;
  Bytes all;
  ASSERT_TRUE(ApplyIdentity(stub, id, kSelfExtractOffset, &all, &warnings, &error)) << error;
  EXPECT_TRUE(warnings.empty());
  ImageIdentity read;
  ASSERT_TRUE(ReadIdentity(all, &read, &error));
  // The order is that of the .ico file, although room is given out by size.
  EXPECT_EQ(read.IconSizes, (std::vector<std::pair<uint32_t, uint32_t>>{{16, 16}, {256, 256}, {32, 32}}));
  ExpectConsistent(all);

  // Room for the two small images only: the large one is left out, with a word.
  Bytes some;
  // The images hold 0x3800 bytes together. With 0x2000 less room the two small ones, 0x800 bytes,
  // still fit, but the 0x3000 bytes of the large one don't.
  ASSERT_TRUE(ApplyIdentity(stub, id, all.size() - 0x2000, &some, &warnings, &error)) << error;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("app.ico: the image 256x256"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("bytes are left"), std::string::npos) << warnings[0];
  ASSERT_TRUE(ReadIdentity(some, &read, &error));
  EXPECT_EQ(read.IconSizes, (std::vector<std::pair<uint32_t, uint32_t>>{{16, 16}, {32, 32}}));
  EXPECT_LE(some.size(), all.size() - 0x2000);
  // Each image is an icon resource named by the group, with its own bytes.
  const Bytes group = Find(some, kResourceGroupIcon, 1);
  ASSERT_EQ(group.size(), 6u + 2 * 14);
  // A group entry is 14 bytes and ends with the icon's resource id at offset 12. Following that
  // id, rather than assuming a number, checks that group and icons agree.
  EXPECT_EQ(Find(some, kResourceIcon, LoadU16(group.data() + 6 + 12)), Bytes(0x300, 16));
  EXPECT_EQ(Find(some, kResourceIcon, LoadU16(group.data() + 6 + 14 + 12)), Bytes(0x500, 32));
  ExpectConsistent(some);

  // No room for even the smallest: an error naming the room.
  warnings.clear();
  Bytes none;
  // The cap is the stub's own size, which leaves nothing for a larger icon. Leaving out some
  // images is a warning, leaving out all of them a failure.
  EXPECT_FALSE(ApplyIdentity(stub, id, stub.size(), &none, &warnings, &error));
  EXPECT_NE(error.find("app.ico: none of its images fits"), std::string::npos) << error;
  EXPECT_NE(error.find("bytes left for an icon"), std::string::npos) << error;

  // A bare header with type 2, where an icon file has 1.
  id.Icon = {0, 0, 2, 0, 1, 0};
  EXPECT_FALSE(ApplyIdentity(stub, id, kSelfExtractOffset, &none, &warnings, &error));
  EXPECT_NE(error.find("not an icon file"), std::string::npos) << error;
}

TEST(UpdateIdentity, DamagedOrUnsuitableImagesAreRefusedWithoutReadingOutside) {
  const Bytes stub = Stub();
  std::vector<Resource> resources;
  std::string error;
  // A directory whose entry points back at itself.
  Bytes loop = stub;
  const Section rsrc = SectionAt(loop, 1);
  // The high bit says "subdirectory" and offset 0 is the root, so a reader that followed it
  // unchecked would descend without end.
  StoreU32(loop.data() + rsrc.RawAt + 16 + 4, 0x80000000u);
  EXPECT_FALSE(ReadResources(loop, &resources, &error));
  // The cuts fall inside the DOS header, between the section headers and the first section's data,
  // and halfway through the 16-byte header of the resource root.
  for (size_t cut : {size_t(0x10), size_t(0x300), size_t(rsrc.RawAt + 8)}) {
    Bytes shorter(stub.begin(), stub.begin() + ptrdiff_t(cut));
    EXPECT_FALSE(ReadResources(shorter, &resources, &error)) << cut;
  }
  // Signed stubs and stubs with bytes behind their last section are not rewritten.
  Bytes image;
  std::vector<std::string> warnings;
  Bytes signedStub = stub;
  // Directory 4 describes the signature. Unlike the others it holds a file offset, so it points at
  // the 8 bytes appended below.
  StoreU32(signedStub.data() + kOpt + 112 + 32, uint32_t(stub.size()));
  StoreU32(signedStub.data() + kOpt + 112 + 36, 8);
  signedStub.resize(stub.size() + 8);
  EXPECT_FALSE(ApplyIdentity(signedStub, Vendor(true), kSelfExtractOffset, &image, &warnings, &error));
  EXPECT_NE(error.find("signed"), std::string::npos) << error;
  Bytes tail = stub;
  tail.push_back(0);
  EXPECT_FALSE(ApplyIdentity(tail, Vendor(true), kSelfExtractOffset, &image, &warnings, &error));
  EXPECT_NE(error.find("behind its last section"), std::string::npos) << error;
}

TEST(UpdateIdentity, VersionNumbersComeFromTheVersionName) {
  // The cases cover text behind the numbers, a leading v, a fifth number that is dropped, no
  // number at all, a trailing dot and a dash that ends the reading. 70000 exceeds 16 bits and
  // makes all four zero, including the 1 behind it.
  const struct {
    const char* name;
    uint16_t want[4];
  } cases[] = {{"1.1", {1, 1, 0, 0}},       {"1.10.2 beta", {1, 10, 2, 0}}, {"v2.0.3.4.5", {2, 0, 3, 4}},
               {"Spring", {0, 0, 0, 0}},    {"70000.1", {0, 0, 0, 0}},      {"3.", {3, 0, 0, 0}},
               {"2024-05", {2024, 0, 0, 0}}};
  for (const auto& c : cases) {
    // Left unset on purpose of the comparison: VersionNumbers has to write all four, also where
    // the name has fewer.
    uint16_t got[4];
    VersionNumbers(c.name, got);
    EXPECT_EQ(std::vector<uint16_t>(got, got + 4), std::vector<uint16_t>(c.want, c.want + 4)) << c.name;
  }
}

// The real updater, where this tree built it (the Windows tree): the
// rewritten program keeps its other resources and stays within the image.
TEST(UpdateIdentity, TheBuiltUpdaterTakesTheIdentity) {
  for (const char* name : {"wymupd.exe", "wymupd-x.exe"}) {
    std::ifstream in(name, std::ios::binary);
    // A skip ends the whole test, so when the first program is absent the second isn't tried.
    if (!in) GTEST_SKIP() << "no " << name << " in this tree (the Windows tree builds it)";
    const Bytes stub((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Resource> before, after;
    std::string error;
    ASSERT_TRUE(ReadResources(stub, &before, &error)) << error;
    Bytes image;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ApplyIdentity(stub, Vendor(true), kSelfExtractOffset, &image, &warnings, &error)) << error;
    EXPECT_LE(image.size(), kSelfExtractOffset);
    ASSERT_TRUE(ReadResources(image, &after, &error)) << error;
    ASSERT_EQ(before.size(), after.size());
    // Compared by position, so the rewrite must keep the order as well as the bytes. The manifest
    // and version resource are left out because they are meant to change; Vendor gives no icon, so
    // icons must stay equal.
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i].Type.Id != kResourceManifest && before[i].Type.Id != kResourceVersion) {
        EXPECT_EQ(before[i].Data, after[i].Data) << "resource " << i;
      }
    }
    ImageIdentity read;
    ASSERT_TRUE(ReadIdentity(image, &read, &error)) << error;
    EXPECT_EQ(read.ExecutionLevel, "requireAdministrator");
    EXPECT_EQ(read.Strings["CompanyName"], "Example Software");
    uint32_t stored = 0, computed = 1;
    ASSERT_TRUE(ImageChecksums(image, &stored, &computed));
    EXPECT_EQ(stored, computed);
  }
}

}  // namespace
}  // namespace wym::tools
