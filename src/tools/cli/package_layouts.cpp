/*
 * Tells whether a package's updates hold extended difference data by walking its header and
 * peeking at the data of the modify entries. The function sets up a stream bounded to the header
 * and starts the walk; the visitor steers it through result codes and ends it at the first hit.
 * Only found_ carries the answer out.
 */
#include "tools/cli/package_layouts.h"

#include "io/bounded_stream.h"
#include "io/memory_stream.h"
#include "package/package_reader.h"
#include "package/package_walk.h"
#include "patch/diff_format.h"
#include "tools/encoder/diff_encoder.h"

namespace wym::cli {

namespace {

// Walks the header through and looks at the modify table's data only; the
// walk ends at the first entry of extended data, or before the add table.
class ExtendedDataFinder final : public PackageWalk<ExtendedDataFinder> {
 public:
  ExtendedDataFinder(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  bool Found() const { return found_; }

 private:
  friend class PackageWalk<ExtendedDataFinder>;

  ResultCode OnTable(PackageTable table, uint32_t, ResultCode fits) {
    return table == kModifyTable ? fits : kResultCancelled;
  }
  ResultCode OnEntry(PackageTable table, uint32_t) {
    FileEntry entry;
    uint8_t nameLength = 0;
    if (ResultCode rc = ReadEntry(table, &entry, &nameLength); rc != kResultOk) return rc;
    const bool compressed = Options().DataCompressed == 1;
    // The bounds are checked before the peek reads through the raw pointer. An entry that fails is
    // skipped and the walk goes on.
    if (!EntryDataInside(entry, kModifyTable, compressed, size_)) return kResultOk;
    uint16_t layout = 0;
    found_ = encoder::PeekDiffVersion(data_ + entry.DataOffset, size_t(entry.DataSize), compressed, &layout) &&
             IsExtendedDiffVersion(layout);
    return found_ ? kResultCancelled : kResultOk;
  }

  const uint8_t* data_;
  uint64_t size_;
  bool found_ = false;
};

}  // namespace

bool PackageHoldsExtendedData(const uint8_t* data, uint64_t size) {
  MemoryStream memory(data, size);
  BoundedStream header(memory, 0, PackageHeaderLimit(0, size));
  PackageReader reader(header);
  ExtendedDataFinder finder(data, size);
  // The result is dropped because kResultCancelled is also the normal way to stop early.
  finder.Walk(reader);
  return finder.Found();
}

}  // namespace wym::cli
