// Helpers of the folder rule tests: the rule bytes as the package carries
// them, and a ByteStream over those bytes.
//
// Contract: header-only, test use only; a BytesStream owns a copy of the
// bytes it was given and nothing else.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/memory_stream.h"
#include "platform/platform.h"
#include "package/folder.h"

namespace wym::test {

// Rule bytes, appended field by field.
struct RuleBytes {
  std::vector<uint8_t> Bytes;

  RuleBytes& U8(uint8_t v) {
    Bytes.push_back(v);
    return *this;
  }
  RuleBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  RuleBytes& Str(const std::string& s) {
    Bytes.push_back(uint8_t(s.size()));
    Bytes.insert(Bytes.end(), s.begin(), s.end());
    return *this;
  }
  RuleBytes& Ask() { return U8(0); }
  RuleBytes& Registry(uint8_t root, const std::string& subkey, const std::string& value) {
    return U8(1).U8(root).Str(subkey).Str(value);
  }
  RuleBytes& Ini(uint8_t folder, const std::string& file, const std::string& section, const std::string& key) {
    return U8(2).U8(folder).Str(file).Str(section).Str(key);
  }
  RuleBytes& Special(uint8_t folder, const std::string& path) { return U8(3).U8(folder).Str(path); }
  RuleBytes& ListHead(uint32_t count) { return U8(4).U32(count); }
  RuleBytes& Entry(uint8_t kind, uint8_t index, const std::string& a, const std::string& b, const std::string& c,
                   uint8_t slot) {
    return U8(kind).U8(index).Str(a).Str(b).Str(c).U8(slot);
  }
};

// The bytes that a MemoryStream reads, kept by the stream itself.
struct OwnedBytes {
  std::vector<uint8_t> Bytes;
};

class BytesStream : private OwnedBytes, public MemoryStream {
 public:
  explicit BytesStream(std::vector<uint8_t> bytes)
      : OwnedBytes{std::move(bytes)}, MemoryStream(Bytes.data(), Bytes.size()) {}
  uint64_t Position() { return Seek(0, kSeekCurrent); }
};

// Runs the folder search over the rule bytes; the stream stays with the
// caller so that a test can look at where reading stopped.
inline FolderSearchOutcome SearchRules(const RuleBytes& rules, uint8_t count, uint16_t version, RunState& state,
                                       std::unique_ptr<BytesStream>* stream) {
  *stream = std::make_unique<BytesStream>(rules.Bytes);
  PackageReader reader(**stream);
  return SearchTargetFolder(reader, count, version, state);
}

}  // namespace wym::test
