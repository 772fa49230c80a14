// The writer's bytes against layouts typed in by hand from the field tables,
// so that the writer and the updater's reader cannot share one misreading.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "model/run_state.h"
#include "tools/writer/package_writer.h"

namespace wym::tools {
namespace {

// Hex digits, spaces ignored.
Bytes Hex(const std::string& text) {
  // Digits are collected first and paired afterwards, so spaces may fall anywhere, even inside a
  // byte. "0154 01" gives 01 54 01. A leftover single digit at the end is dropped without an
  // error, so a typed layout needs an even number of digits.
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}
// Parentheses matter here: braces would be read as a list of two elements instead of a count and a
// fill value.
Bytes Rep(uint8_t byte, size_t count) { return Bytes(count, byte); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Digest Fill(uint8_t byte) {
  Digest d;
  d.fill(byte);
  return d;
}
// Reads a little-endian number of up to 8 bytes by starting at the highest byte and shifting down
// to the lowest. The bytes 16 A0 02 00 give 0x0002A016. Because at() throws when the position is
// past the end, a package that came out too short fails the test instead of reading stray memory.
uint64_t Le(const Bytes& b, size_t pos, int size) {
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b.at(pos + i);
  return v;
}

TEST(WriterLayout, Version100WithOneRegistryRuleAndOneDeleteEntry) {
  PackageDescription description;
  description.Version = 100;
  description.Title = "T";
  description.OldVersionName = "1";
  description.NewVersionName = "2";
  FolderRuleDescription rule;
  rule.Kind = 1;
  rule.Index = 2;
  rule.A = "S\\K";
  rule.B = "V";
  description.Rules = {rule};
  EntryDescription del;
  del.Name = "a.txt";
  // Sixteen different bytes, so a digest written reversed or shifted would show up in the
  // comparison.
  for (int i = 0; i < 16; ++i) del.OldDigest[i] = uint8_t(i);
  description.Delete = {del};
  // Fields that a version-100 package does not have must not leak in.
  description.DeleteBackupsDefault = 0;
  description.Languages.resize(1);
  description.Documents.resize(1);
  description.Documents[0].Doc1 = "never";
  description.ProgramToRun = "never.exe";
  description.Running.Kind = 2;
  description.HasNewDigests = 1;
  description.IgnoreMissingOld = 1;

  Bytes out;
  std::string error;
  ASSERT_TRUE(WritePackage(description, &out, &error)) << error;
  Bytes expected = Cat({Hex("57594D20 6400 0154 0131 0132 00 00"),  // magic, version, texts, no password
                        Hex("01 02 03535C4B 0156"),                 // the one rule, no count
                        Hex("00"),                                  // verify method
                        Hex("00000000 00000000 01000000"),          // counts
                        Hex("05 612E747874 000102030405060708090A0B0C0D0E0F"),
                        Hex("ffcba857cdcbbaa172bdd20636fa27cb")});  // MD5 of everything before
  // Comparing whole vectors also catches extra bytes at the end, not only wrong ones.
  EXPECT_EQ(out, expected);
}

// Sets nearly all optional parts so that their order and widths are pinned down byte by byte. The
// fill values AA, 11, 22 and 33 differ from each other, so two swapped digests cannot pass
// unnoticed.
TEST(WriterLayout, Version200WithEveryField) {
  PackageDescription description;
  description.Version = 200;
  description.Title = "T";
  description.OldVersionName = "1";
  description.NewVersionName = "2";
  description.Copyright = "C";
  description.PasswordFlag = 1;
  description.PasswordDigest = Fill(0xAA);
  description.DeleteBackupsDefault = 0;
  LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "A";
  block.Size = 9;
  // Only the first of the block's 74 texts is given. The writer has to supply the other 73 as
  // empty strings, one zero length byte each, which is the run of 73 zeros expected below.
  block.Texts = {"OK"};
  description.Languages = {block};
  description.DisplayMode = 3;
  // Two of the set's documents stay unset and still take a zero length of their own. Lengths here
  // are 32 bits wide, unlike the one-byte lengths of names and titles.
  DocumentSetDescription docs;
  docs.Doc1 = "D1";
  docs.Doc3 = "D3";
  description.Documents = {docs};
  description.ConfirmFolder = 1;
  // A rule of kind 3 writes only its first string, whereas the kind 1 rule in the test above
  // writes two. A rule of kind 4 writes a 32-bit count and then its lookup entries, each ending
  // here in two further empty strings.
  FolderRuleDescription special;
  special.Kind = 3;
  special.Index = 2;
  special.A = "App";
  FolderRuleDescription lookup;
  lookup.Kind = 4;
  LookupEntryDescription entry;
  entry.Kind = 1;
  entry.Index = 1;
  entry.A = "K";
  entry.B = "V";
  lookup.Lookups = {entry};
  description.Rules = {special, lookup};
  description.Running.Kind = 1;
  description.Running.WindowTitle = "W";
  description.Running.Wait = 1;
  description.ProgramToRun = "run.exe";
  description.HasNewDigests = 1;
  description.IgnoreMissingOld = 1;
  description.IgnoreMissingDelete = 1;
  EntryDescription mod;
  mod.Name = "m";
  mod.OldDigest = Fill(0x11);
  mod.NewDigest = Fill(0x22);
  // Each byte has its own value, so the expected 08 07 06 05 04 03 02 01 proves the time is stored
  // little-endian. The added entry below sets the two halves directly and shows that the low half
  // comes first.
  mod.WriteTime = FileTime::From(0x0102030405060708ull);
  mod.Data = {'W', 'Y', 'F', ' ', 'x', 'x'};
  EntryDescription add;
  add.Name = "n";
  add.NewDigest = Fill(0x33);
  add.WriteTime = FileTime{0x10, 0x20};
  add.Data = {'h', 'e', 'l', 'l', 'o'};
  description.Modify = {mod};
  description.Add = {add};

  Bytes out;
  std::string error;
  ASSERT_TRUE(WritePackage(description, &out, &error)) << error;
  // The header is 0x124 bytes; the data follows it in table order.
  Bytes expected = Cat({Hex("57594D20 C800 0154 0131 0132 0143 01"),
                        Rep(0xAA, 16),
                        Hex("00 0100 E4040000 0141 09 024F4B"),
                        Rep(0, 73),                                                     // one block, 74 texts
                        Hex("03 0100 00000000 020000004431 00000000 020000004433"),     // mode, one set
                        Hex("01 02 03 02 03417070 04 01000000 01 01 014B 0156 00 00"),  // confirm, rules
                        Hex("01 0157 00 01 07 72756E2E657865"),                         // window rule, program to run
                        Hex("01 01 00 01 00 00"),  // new digests, flags, verify, not compressed
                        Hex("01000000 01000000 00000000"),
                        Hex("016D"),
                        Rep(0x11, 16),
                        Rep(0x22, 16),
                        Hex("0807060504030201"),
                        Hex("2401000000000000 0600000000000000"),
                        Hex("016E"),
                        Rep(0x33, 16),
                        Hex("1000000020000000"),
                        Hex("2A01000000000000 0500000000000000"),
                        Hex("575946207878 68656C6C6F"),
                        Hex("85b81aa93eb3943bbeae70696097400c")});
  EXPECT_EQ(out, expected);
}

// Uses zlib itself to open the stored sections. Both inputs are long runs of one byte, so they
// shrink a lot and a stored size can be told apart from an original size.
TEST(WriterLayout, CompressedEntriesStoreTheSectionAndTheRightSize) {
  PackageDescription description;
  description.DataCompressed = 1;
  description.Rules.resize(1);
  EntryDescription mod, add;
  mod.Name = "m";
  mod.Data = Bytes(300, 'W');
  add.Name = "a";
  add.Data = Bytes(500, 'z');
  description.Modify = {mod};
  description.Add = {add};
  Bytes out;
  std::string error;
  ASSERT_TRUE(WritePackage(description, &out, &error)) << error;

  // magic 4, version 2, four texts and the password flag 5, delete default
  // and block count 3, display mode and document count 3, confirm 1, rule
  // count and rule 2, running kind and program 2, options 6, counts 12.
  const size_t m = 40;
  ASSERT_EQ(out[m], 1);
  ASSERT_EQ(out[m + 1], 'm');
  uint64_t mOff = Le(out, m + 2 + 16 + 8, 8), mSize = Le(out, m + 2 + 16 + 8 + 8, 8);
  // The modified entry takes 2 bytes of name, one 16-byte digest, 8 of time and 16 of offset and
  // size, so the added entry starts at 40 + 42 = 82. HasNewDigests is left unset, hence one digest
  // here and none in the added entry.
  const size_t a = m + 2 + 16 + 8 + 16;
  ASSERT_EQ(out[a], 1);
  ASSERT_EQ(out[a + 1], 'a');
  uint64_t aOff = Le(out, a + 2 + 8, 8), aSize = Le(out, a + 2 + 8 + 8, 8);
  EXPECT_EQ(mOff, a + 2 + 8 + 16);  // header ends where the first data begins

  Bytes inflated(1000);
  // uncompress takes the buffer's capacity in n and returns the inflated length in it, so n has to
  // be set again before the second call.
  uLongf n = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &n, out.data() + mOff, uLong(mSize)), Z_OK);
  EXPECT_EQ(Bytes(inflated.begin(), inflated.begin() + n), mod.Data);
  EXPECT_EQ(aOff, mOff + mSize);
  EXPECT_EQ(aSize, 500u);  // an added file's length, not its section's
  n = inflated.size();
  // The table holds 500 for this entry, which says nothing about its compressed length. As the
  // last section, it is measured instead from its offset up to the 16-byte digest that closes the
  // package.
  ASSERT_EQ(uncompress(inflated.data(), &n, out.data() + aOff, uLong(out.size() - 16 - aOff)), Z_OK);
  EXPECT_EQ(Bytes(inflated.begin(), inflated.begin() + n), add.Data);
}

// The narrow table takes 4 + 2 + 2 * 8 = 22 bytes, so the first package lies at 0x2A000 + 0x16 and
// the second 3 bytes later. The wide one adds a 16-bit version and uses 16 bytes per row: 4 + 2 +
// 2 + 2 * 16 = 40, or 0x28.
TEST(WriterLayout, LumpAndLmp2Tables) {
  std::vector<Bytes> packages = {Hex("AABBCC"), Hex("DDEE")};
  Bytes lump, lmp2;
  std::string error;
  ASSERT_TRUE(WriteBatch(packages, false, &lump, &error)) << error;
  ASSERT_TRUE(WriteBatch(packages, true, &lmp2, &error)) << error;
  // Offsets count from the first byte of the self-extracting file.
  EXPECT_EQ(lump, Hex("4C554D50 0200 16A00200 03000000 19A00200 02000000 AABBCC DDEE"));
  EXPECT_EQ(lmp2, Hex("4C4D5032 6400 0200 28A0020000000000 0300000000000000"
                      "2BA0020000000000 0200000000000000 AABBCC DDEE"));
}

TEST(WriterLayout, BatchTableTurnsLmp2WhenAValueNeeds64Bits) {
  Bytes table;
  std::string error;
  // The offset needs 33 bits, so the wide table is chosen although the flag asks for the narrow
  // one. The next call shows the reverse: small values still get the wide table when it is
  // requested, with 101 stored as its version in place of the default 100.
  ASSERT_TRUE(WriteBatchTable({{0x100000000ull, 5}}, false, &table, &error)) << error;
  EXPECT_EQ(table, Hex("4C4D5032 6400 0100 0000000001000000 0500000000000000"));
  ASSERT_TRUE(WriteBatchTable({{1, 2}}, true, &table, &error, 101)) << error;
  EXPECT_EQ(table, Hex("4C4D5032 6500 0100 0100000000000000 0200000000000000"));
  ASSERT_TRUE(WriteBatchTable({}, false, &table, &error));
  EXPECT_EQ(table, Hex("4C554D50 0000"));
}

TEST(WriterLayout, SelfExtractPadsTheStubToTheContainerOffset) {
  Bytes out;
  std::string error;
  ASSERT_TRUE(MakeSelfExtract(Hex("4D5A01"), Hex("57594D20"), &out, &error)) << error;
  ASSERT_EQ(out.size(), kSelfExtractOffset + 4);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Hex("4D5A01"));
  EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + kSelfExtractOffset), Rep(0, kSelfExtractOffset - 3));
  EXPECT_EQ(Bytes(out.begin() + kSelfExtractOffset, out.end()), Hex("57594D20"));

  // A stub of exactly the container offset needs no padding and is accepted, even with an empty
  // container. One byte more would push the container off its fixed position, so that is refused.
  ASSERT_TRUE(MakeSelfExtract(Rep(1, kSelfExtractOffset), {}, &out, &error)) << error;
  EXPECT_EQ(out.size(), kSelfExtractOffset);
  EXPECT_FALSE(MakeSelfExtract(Rep(1, kSelfExtractOffset + 1), {}, &out, &error));
  EXPECT_NE(error.find("bytes"), std::string::npos);
}

TEST(WriterLayout, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    void (*change)(PackageDescription&);
  } cases[] = {
      {"a title of 256 bytes", [](PackageDescription& s) { s.Title = std::string(256, 'x'); }},
      {"an entry name of 256 bytes",
       [](PackageDescription& s) {
         s.Delete.resize(1);
         s.Delete[0].Name = std::string(256, 'n');
       }},
      {"a language text of 256 bytes",
       [](PackageDescription& s) {
         s.Languages.resize(1);
         s.Languages[0].Texts = {std::string(256, 't')};
       }},
      {"a 32-bit offset beyond 4 GiB",
       [](PackageDescription& s) {
         s.Version = 154;
         s.Add.resize(1);
         s.Add[0].DataOffset = 0x100000000ull;
       }},
      {"a version-139 package without its rule",
       [](PackageDescription& s) {
         s.Version = 139;
         s.Rules.clear();
       }},
      {"256 folder rules", [](PackageDescription& s) { s.Rules.resize(256); }},
  };
  for (const Case& c : cases) {
    PackageDescription description;
    description.Rules.resize(1);
    c.change(description);
    // Filled beforehand so the loop can prove that a refused call leaves the caller's buffer as it
    // was.
    Bytes out = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(WritePackage(description, &out, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(out, Hex("010203")) << c.what << ": output changed on failure";
  }
  // The same offset is fine where offsets are 64-bit.
  PackageDescription wide;
  // Together with the 154 case above, this fixes the version at which offsets grow from 32 to 64
  // bits.
  wide.Version = 155;
  wide.Rules.resize(1);
  wide.Add.resize(1);
  wide.Add[0].DataOffset = 0x100000000ull;
  Bytes out;
  std::string error;
  EXPECT_TRUE(WritePackage(wide, &out, &error)) << error;
}

TEST(WriterLayout, OverridesAndRawRulesGoInAsGiven) {
  PackageDescription description;
  description.Version = 140;
  FolderRuleDescription raw;
  raw.Raw = Hex("03FF");
  description.Rules = {raw};
  EntryDescription add;
  add.Name = "x";
  add.Data = Hex("0102");
  // Neither value matches the real data, which is 2 bytes long. Both must appear in the entry
  // unchanged, as 07000000 and 63000000, while the two data bytes still follow the header.
  add.DataOffset = 7;
  add.DataSize = 99;
  description.Add = {add};
  Bytes out;
  std::string error;
  ASSERT_TRUE(WritePackage(description, &out, &error)) << error;
  // magic, version, four empty texts, no password, delete default, no blocks,
  // rule count 1, the raw rule, running kind 0, empty program, no late
  // documents at 140 (one set: count 0), flags, verify, counts, the entry.
  Bytes expected = Cat({Hex("57594D20 8C00 00 00 00 00 00 01 0000 01 03FF 00 00 0000 00 000000 00"),
                        Hex("00000000 01000000 00000000 0178 0000000000000000 07000000 63000000 0102")});
  // Checked first because the lines below step back 16 bytes from the end. The digest is left out
  // of the typed layout, so only its room is counted here.
  ASSERT_EQ(out.size(), expected.size() + 16);
  EXPECT_EQ(Bytes(out.begin(), out.end() - 16), expected);

  const Bytes before = out;
  // Byte 5 is the high byte of the version, so 140 becomes 0x018C, or 396. Resealing must succeed
  // all the same and produce a digest that differs from the earlier one.
  out[5] ^= 1;  // a deliberate change, then sealed again
  ASSERT_TRUE(ResealPackage(&out));
  Digest sealed = Md5Of(out.data(), out.size() - 16);
  EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(sealed.begin(), sealed.end()));
  EXPECT_NE(Bytes(out.end() - 16, out.end()), Bytes(before.end() - 16, before.end()));
}

TEST(WriterLayout, PaddingForSigningGoesBeforeTheDigest) {
  // Sizes 16 (already aligned), 17 and 23.
  for (size_t body : {0u, 1u, 7u}) {
    // The last 16 bytes stand in for an old digest. Filling them with EE shows that padding
    // replaces them with a fresh digest, since leaving them in place would fail the comparison
    // below.
    Bytes package(body, 0x5A);
    package.resize(body + 16, 0xEE);
    ASSERT_TRUE(PadForSigning(&package));
    // Rounds the body up to a multiple of 8: 0 stays 0, while 1 and 7 both become 8. Adding the
    // 16-byte digest keeps the total a multiple of 8, and the digest covers the padding too.
    const size_t padded = (body + 7) / 8 * 8;
    ASSERT_EQ(package.size(), padded + 16) << body;
    EXPECT_EQ(Bytes(package.begin(), package.begin() + body), Bytes(body, 0x5A));
    EXPECT_EQ(Bytes(package.begin() + body, package.begin() + padded), Bytes(padded - body, 0));
    Digest sealed = Md5Of(package.data(), padded);
    EXPECT_EQ(Bytes(package.end() - 16, package.end()), Bytes(sealed.begin(), sealed.end()));
  }
  // One byte too short to hold a digest at all, so there is nothing to pad in front of.
  Bytes tiny(15, 0);
  EXPECT_FALSE(PadForSigning(&tiny));
}

}  // namespace
}  // namespace wym::tools
