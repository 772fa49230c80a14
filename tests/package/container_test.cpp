// The batch table lister shared by the run and `wym info`: it stops at the
// first field that is not there and says which, keeps what it read before,
// and, when asked, refuses a count the rest of the stream cannot hold
// before it reads any entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "io/memory_stream.h"
#include "package/container.h"

namespace wym {
namespace {

// The tag is compared as four exact bytes, so the package tag needs its trailing space. A 2 at the
// end selects the wide form of the batch tag alone; "WYM2" stays unknown.
TEST(ContainerLister, MagicNamesTheKind) {
  EXPECT_EQ(ContainerKindOf("WYM "), ContainerKind::kPackage);
  EXPECT_EQ(ContainerKindOf("LUMP"), ContainerKind::kBatch);
  EXPECT_EQ(ContainerKindOf("LMP2"), ContainerKind::kBatch64);
  EXPECT_EQ(ContainerKindOf("WYM2"), ContainerKind::kUnknown);
}

// A LUMP table is a two-byte little-endian count, then a four-byte offset and a four-byte size per
// entry. The whole case is therefore 2 + 2 * 8 = 18 bytes, and cutting it after 11 leaves one full
// entry and one byte of the second offset.
TEST(ContainerLister, StopsAtTheFirstMissingField) {
  struct Case {
    const char* what;
    ContainerKind kind;
    std::vector<uint8_t> bytes;  // behind the magic
    // With a count of 0xFFFF the entries would need 65535 * 8 = 524280 bytes, but 8 follow. Set,
    // this flag makes the lister refuse with nothing kept; clear, it reads one entry and then
    // misses the next offset.
    bool wholeTableFirst;
    BatchField stopped;
    size_t kept;
  } cases[] = {
      {"whole LUMP",
       ContainerKind::kBatch,
       {2, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0},
       true,
       BatchField::kNone,
       2},
      {"LMP2 without version", ContainerKind::kBatch64, {7}, false, BatchField::kVersion, 0},
      {"LUMP without count", ContainerKind::kBatch, {1}, false, BatchField::kCount, 0},
      {"LUMP cut in the second offset",
       ContainerKind::kBatch,
       {2, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3},
       false,
       BatchField::kOffset,
       1},
      {"LUMP cut in a size", ContainerKind::kBatch, {1, 0, 1, 0, 0, 0, 2}, false, BatchField::kSize, 0},
      {"count beyond the stream, checked first",
       ContainerKind::kBatch,
       {0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0},
       true,
       BatchField::kOffset,
       0},
      {"count beyond the stream, read as far as it goes",
       ContainerKind::kBatch,
       {0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0},
       false,
       BatchField::kOffset,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream stream(c.bytes.data(), c.bytes.size());
    BatchTable table;
    const ResultCode rc = ReadBatchTable(stream, c.kind, c.wholeTableFirst, &table);
    EXPECT_EQ(rc, c.stopped == BatchField::kNone ? kResultOk : kResultReadFailed);
    EXPECT_EQ(table.Stopped, c.stopped);
    ASSERT_EQ(table.Packages.size(), c.kept);
    // Any case that keeps an entry must start its table with offset 1 and size 2, because this
    // check is shared.
    if (c.kept > 0) {
      EXPECT_EQ(table.Packages[0].Offset, 1u);
      EXPECT_EQ(table.Packages[0].Size, 2u);
    }
  }
}

// Here the version and the count take two bytes each, and offset and size eight each: 20 bytes for
// one entry. The 1 sits in the highest offset byte, so a reader that drops the upper half would
// get 0 instead of 1 << 56.
TEST(ContainerLister, Lmp2ReadsItsVersionAndWideEntries) {
  const std::vector<uint8_t> bytes = {100, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0, 0, 0};
  MemoryStream stream(bytes.data(), bytes.size());
  BatchTable table;
  ASSERT_EQ(ReadBatchTable(stream, ContainerKind::kBatch64, true, &table), kResultOk);
  EXPECT_EQ(table.Version, 100);
  ASSERT_EQ(table.Packages.size(), 1u);
  EXPECT_EQ(table.Packages[0].Offset, uint64_t(1) << 56);
  EXPECT_EQ(table.Packages[0].Size, 5u);
  EXPECT_TRUE(PackageInside(10, 5, 15));
  EXPECT_FALSE(PackageInside(10, 6, 15));
  // Added in 64 bits, this offset and size wrap round to 2, which would look as if it lay inside
  // the stream.
  EXPECT_FALSE(PackageInside(~uint64_t(0) - 1, 4, ~uint64_t(0)));
}

}  // namespace
}  // namespace wym
