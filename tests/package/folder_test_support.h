// Helpers of the folder rule tests: the rule bytes as the package carries
// them, and a ByteStream over those bytes.
//
// Contract: header-only, test use only; a MemoryStream reads the vector it
// was given and does not own anything else.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/byte_stream.h"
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

class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Position() const { return pos_; }

  uint64_t GetSize() override { return bytes_.size(); }
  uint64_t Seek(int64_t distance, uint32_t origin) override {
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(pos_) : int64_t(bytes_.size());
    if (base + distance < 0) return kSeekFailed;
    pos_ = uint64_t(base + distance);
    return pos_;
  }
  uint32_t Read(void* buffer, uint32_t count, uint32_t* outCount) override {
    if (outCount) *outCount = 0;
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < count) return 38;
    if (count) std::memcpy(buffer, bytes_.data() + pos_, count);
    pos_ += count;
    if (outCount) *outCount = count;
    return 0;
  }
  uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) override {
    if (outCount) *outCount = 0;
    if (offset > bytes_.size() || bytes_.size() - offset < count) return 38;
    if (count) std::memcpy(buffer, bytes_.data() + offset, count);
    if (outCount) *outCount = count;
    return 0;
  }
  uint32_t ReadShortString(char* buffer, uint32_t* outConsumed) override {
    return ReadPrefixedString(*this, buffer, outConsumed, 1);
  }
  uint32_t ReadLongString(char*, uint32_t*) override { return 1; }
  uint32_t Write(const void*, uint32_t, uint32_t*) override { return 1; }
  uint32_t WriteShortString(const char*, uint8_t, uint32_t*) override { return 1; }
  uint32_t WriteLongString(const char*, uint32_t, uint32_t*) override { return 1; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// Runs the folder search over the rule bytes; the stream stays with the
// caller so that a test can look at where reading stopped.
inline FolderSearchOutcome SearchRules(const RuleBytes& rules, uint8_t count, uint16_t version, RunState& state,
                                       std::unique_ptr<MemoryStream>* stream) {
  *stream = std::make_unique<MemoryStream>(rules.Bytes);
  return SearchTargetFolder(**stream, count, version, state);
}

}  // namespace wym::test
