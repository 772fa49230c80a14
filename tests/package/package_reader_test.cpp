// The package parser on damaged bytes: every count and length is measured
// against what remains before anything is read or allocated for it, reading
// stops at the first field that is not there, and what was read before it
// stays filled.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "package/folder_test_support.h"
#include "package/package_reader.h"

namespace wym {
namespace {

using Section = std::function<ResultCode(PackageReader&)>;

// Each case fixes three things: the result code, the field that stopped the reading, and the
// stream position. The position tells whether a count or length was consumed before it was
// refused.
TEST(PackageReaderChecks, CountsAndLengthsThatCannotFitStopBeforeTheirItems) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Section read;
    ResultCode result;
    PackageField stopped;
    uint64_t position;  // where reading stopped
  } cases[] = {
      {"version above 200",
       {'W', 'Y', 'M', ' ', 201, 0},
       [](PackageReader& r) {
         // All six header bytes are consumed before version 201 is refused, hence position 6.
         PackageStart s;
         return r.ReadStart(&s);
       },
       kResultUnknownPackageVersion,
       PackageField::kVersion,
       6},
      {"65535 language blocks in 6 bytes",
       {1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
       [](PackageReader& r) {
         // The count 0xFFFF sits in bytes 1 and 2, so reading stops at 3 without trying a single
         // block.
         LanguageSection s;
         return r.ReadLanguageSection(200, &s);
       },
       kResultReadFailed,
       PackageField::kLanguageBlocks,
       3},
      {"a document longer than the rest",
       {1, 0, 0, 0, 9, 0, 0, 0, 'a'},
       [](PackageReader& r) {
         // The length 9 ends at position 8 with only 'a' left, so that byte is not consumed.
         DocumentSet s;
         return r.ReadDocumentSet(150, DocumentChoice(), &s);
       },
       kResultReadFailed,
       PackageField::kDocument1,
       8},
      {"document sets that cannot fit",
       {3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       [](PackageReader& r) {
         // The count 3 is refused against the 12 bytes behind it, before any set is read.
         uint16_t n;
         return r.ReadDocumentSetCount(200, &n);
       },
       kResultReadFailed,
       PackageField::kDocumentSets,
       2},
      {"a lookup list longer than the rest",
       {4, 2, 0, 0, 0, 1, 1, 0, 0, 0, 0},
       [](PackageReader& r) {
         // The four bytes after the leading 4 hold the value 2, and the six bytes left are too few
         // for such a list.
         FolderRule rule;
         return r.ReadFolderRule(200, &rule);
       },
       kResultReadFailed,
       PackageField::kLookupList,
       5},
      {"a delete table longer than the rest", std::vector<uint8_t>(35, 1),
       [](PackageReader& r) { return r.CheckTableFits(200, TableOptions(), kDeleteTable, 2); }, kResultReadFailed,
       PackageField::kDeleteTable, 0},
      {"a window rule without its wait flag",
       {1, 1, 'T', 1, 'C'},
       [](PackageReader& r) {
         // Both one-letter texts are complete and end at 5, which is also the end of the stream.
         RunningRule rule;
         return r.ReadRunningRule(&rule);
       },
       kResultReadFailed,
       PackageField::kWaitFlag,
       5},
      {"an add entry cut in its data size",
       {1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 3, 0},
       [](PackageReader& r) {
         // Two bytes of the data size are present but not consumed: the position stays at 14, not
         // 16.
         FileEntry e;
         uint8_t n;
         return r.ReadEntry(150, TableOptions(), kAddTable, &e, &n);
       },
       kResultReadFailed,
       PackageField::kDataSize,
       14},
  };
  for (const Case& c : cases) {
    // The cases share the expectations below, so a failure needs the case's name to be traceable.
    SCOPED_TRACE(c.what);
    test::BytesStream stream(c.bytes);
    // A new reader for each case keeps one case's stopped field from showing up in the next.
    PackageReader reader(stream);
    EXPECT_EQ(c.result, c.read(reader));
    EXPECT_EQ(c.stopped, reader.Stopped());
    EXPECT_EQ(c.position, stream.Position());
  }
  // Exactly what remains is enough.
  test::BytesStream exact(std::vector<uint8_t>(36, 1));
  PackageReader reader(exact);
  // Two delete entries need 36 bytes, 18 each. The failing case above has 35, one short, and its
  // position 0 shows that the check itself reads nothing.
  EXPECT_EQ(kResultOk, reader.CheckTableFits(200, TableOptions(), kDeleteTable, 2));
}

TEST(PackageReaderChecks, ASectionThatEndsEarlyKeepsWhatItRead) {
  // Two names, then the stream ends inside the third.
  test::BytesStream names({2, 'T', 'i', 3, '1', '.', '0', 5, '2'});
  PackageReader reader(names);
  PackageNames n;
  // The third name claims 5 bytes and only '2' is left.
  EXPECT_EQ(kResultReadFailed, reader.ReadNames(&n));
  EXPECT_EQ(PackageField::kNewVersionName, reader.Stopped());
  EXPECT_EQ(2u, n.FieldsRead);
  EXPECT_STREQ("Ti", n.Title.Text);
  EXPECT_STREQ("1.0", n.OldVersionName.Text);

  // A block's code page, face, size and one text of 74.
  test::BytesStream block({0xE4, 0x04, 0, 0, 1, 'F', 10, 2, 'o', 'k', 40});
  PackageReader blockReader(block);
  LanguageBlock b;
  // The last byte announces a text of 40 with nothing behind it, after "ok" was read whole.
  EXPECT_EQ(kResultReadFailed, blockReader.ReadLanguageBlock(200, &b));
  EXPECT_EQ(PackageField::kLanguageText, blockReader.Stopped());
  EXPECT_EQ(1252u, b.CodePage);
  // Only completed texts count, so the cut second one is left out.
  EXPECT_EQ(1u, b.TextsRead());
  EXPECT_STREQ("ok", b.Texts[0].Text);
}

TEST(PackageReaderChecks, SetsThatAreNotChosenArePassedOver) {
  // Two sets of three documents (version 155): code page 936, then 0.
  std::vector<uint8_t> bytes = {2, 0, 0xA8, 0x03, 0, 0};
  // Each document is a four-byte length and two letters, so the first set takes 4 + 3 * 6 = 22
  // bytes.
  for (const char* doc : {"xx", "yy", "zz"}) bytes.insert(bytes.end(), {2, 0, 0, 0, uint8_t(doc[0]), uint8_t(doc[1])});
  bytes.insert(bytes.end(), {0, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 1, 0, 0, 0, 'c'});
  test::BytesStream stream(bytes);
  PackageReader reader(stream);
  uint16_t count = 0;
  ASSERT_EQ(kResultOk, reader.ReadDocumentSetCount(155, &count));
  ASSERT_EQ(2, count);
  DocumentChoice choice;
  // With All off the code page decides. 1252 matches neither set, yet the set with code page 0 is
  // kept, so 0 suits this choice too.
  choice.All = false;
  choice.CodePage = 1252;
  DocumentSet foreign, common;
  // Passing over a set still succeeds and must consume all its documents, or the next call would
  // start inside them.
  ASSERT_EQ(kResultOk, reader.ReadDocumentSet(155, choice, &foreign));
  EXPECT_FALSE(foreign.Kept);
  EXPECT_EQ(nullptr, foreign.Doc[0]);
  ASSERT_EQ(kResultOk, reader.ReadDocumentSet(155, choice, &common));
  EXPECT_TRUE(common.Kept);
  EXPECT_STREQ("a", common.Doc[0]);
  EXPECT_EQ(nullptr, common.Doc[1]);  // empty: nothing allocated
  EXPECT_STREQ("c", common.Doc[2]);
  // The count, the skipped set and the kept one add up to 2 + 22 + 18 = 42 bytes, so nothing was
  // left behind or read twice.
  EXPECT_EQ(stream.GetSize(), stream.Position());
}

}  // namespace
}  // namespace wym
