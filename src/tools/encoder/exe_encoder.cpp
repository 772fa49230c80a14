#include "tools/encoder/exe_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "patch/diff_format.h"
#include "patch/exe_predict.h"
#include "tools/encoder/exe_image.h"
#include "tools/encoder/extended_encoder.h"
#include "tools/encoder/lzma_coder.h"
#include "tools/encoder/old_index_impl.h"

namespace wym::encoder {

namespace {

// Keeps the first bytes of the new file, for its headers.
class HeadSource final : public ByteSource {
 public:
  explicit HeadSource(ByteSource& source) : source_(source) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t* got) override {
    if (!source_.Read(buffer, capacity, got)) return false;
    if (head_.size() < kHead) head_.insert(head_.end(), buffer, buffer + std::min(*got, kHead - head_.size()));
    return true;
  }
  bool Rewind() override { return source_.Rewind(); }
  const Bytes& Head() const { return head_; }

 private:
  static constexpr size_t kHead = 64u << 10;
  ByteSource& source_;
  Bytes head_;
};

// One body (the description and the frames) in one coding, whole.
struct Form {
  Bytes Data;
  bool Lzma = false;
};

bool Finish(const Bytes& body, bool lzma, uint32_t block, uint64_t newSize, const EncodeOptions& options,
            Form* form, std::string* error) {
  Bytes raw = {'W', 'Y', 'F', ' ', uint8_t(kExeDiffVersion), uint8_t(kExeDiffVersion >> 8)};
  for (int b = 0; b < 4; ++b) raw.push_back(uint8_t(block >> (8 * b)));
  for (int b = 0; b < 8; ++b) raw.push_back(uint8_t(newSize >> (8 * b)));
  raw.push_back(lzma ? 1 : 0);
  if (lzma) {
    Bytes props, coded;
    if (!LzmaCompress(body.data(), body.size(), &props, &coded, error)) return false;
    for (int b = 0; b < 8; ++b) raw.push_back(uint8_t(uint64_t(coded.size()) >> (8 * b)));
    raw.insert(raw.end(), props.begin(), props.end());
    raw.insert(raw.end(), coded.begin(), coded.end());
  } else {
    raw.insert(raw.end(), body.begin(), body.end());
  }
  form->Lzma = lzma;
  if (options.Compress) return ZlibCompress(raw.data(), raw.size(), options.Level, &form->Data, error);
  form->Data = std::move(raw);
  return true;
}

}  // namespace

bool EncodeExe(const OldIndex& index, ByteSource& next, const EncodeOptions& options, Bytes* out,
               EncodeStats* statsOut, std::string* error, ExeBreakdown* breakdown) {
  uint32_t block = 0;
  if (!ExtendedBlockSize(options, &block, error)) return false;
  const Bytes& old = index.impl()->old;
  try {
    // The first pass: the frames against the old file as it is.
    HeadSource head(next);
    std::vector<ExtendedRegion> regions;
    ExtendedTuning plainTuning;
    PeImage oldImage, newImage;
    const bool oldExe = ParsePe(old.data(), old.size(), old.size(), &oldImage);
    if (oldExe) plainTuning.Regions = &regions;
    EncodeStats stats;
    Bytes plain = {uint8_t(kExeNone)};
    if (!ScanExtended(index, head, block, plainTuning, options.Progress, &plain, &stats, error)) return false;
    stats.BlockSize = block;
    std::vector<Bytes> bodies;
    bodies.push_back(std::move(plain));
    std::vector<EncodeStats> bodyStats = {stats};
    // The second: against the old file as the applier will predict it from
    // where the first pass took its regions.
    if (oldExe && ParsePe(head.Head().data(), head.Head().size(), stats.NewSize, &newImage) && newImage.Arch == oldImage.Arch &&
        head.Rewind()) {
      ExeDescription d;
      DescribeExe(oldImage, old.size(), newImage, regions, &d);
      Bytes predicted = PredictOld(old, d.Image);
      if (std::getenv("WYM_EXE_TRACE")) {
        size_t changed = 0;
        for (size_t k = 0; k < old.size(); ++k) changed += old[k] != predicted[k];
        std::fprintf(stderr, "regions %zu pieces %zu sections %zu changed bytes %zu\n", regions.size(), d.Pieces.size(), d.Sections.size(), changed);
        for (size_t k = 0; k < regions.size(); k += regions.size() / 30 + 1) std::fprintf(stderr, "  region %llx +%llx d %lld\n", (unsigned long long)regions[k].NewStart, (unsigned long long)regions[k].Length, (long long)regions[k].Alignment);
        for (auto& p : d.Pieces) if (&p - d.Pieces.data() < 20) std::fprintf(stderr, "  %08x %d\n", p.OldRva, int32_t(p.Delta));
        for (auto& sct : d.Sections) std::fprintf(stderr, "  sec %llx %x %x %d\n", (unsigned long long)sct.FileOffset, sct.RawSize, sct.Rva, sct.Kind);
      }
      ExtendedTuning tuning;
      tuning.Compare = predicted.data();
      Bytes body = {uint8_t(d.Image.Arch)};
      WriteExeDescription(d, &body);
      EncodeStats second;
      if (!ScanExtended(index, head, block, tuning, nullptr, &body, &second, error)) return false;
      second.BlockSize = block;
      bodies.push_back(std::move(body));
      bodyStats.push_back(second);
    }
    // The smallest form.
    Form best;
    size_t bestBody = 0;
    for (size_t b = 0; b < bodies.size(); ++b) {
      for (bool lzma : {false, true}) {
        Form f;
        if (!Finish(bodies[b], lzma, block, stats.NewSize, options, &f, error)) return false;
        if (std::getenv("WYM_EXE_TRACE"))
          std::fprintf(stderr, "body %zu (%zu raw) %s: %zu\n", b, bodies[b].size(), lzma ? "lzma" : "deflate", f.Data.size());
        if (best.Data.empty() || f.Data.size() < best.Data.size()) {
          best = std::move(f);
          bestBody = b;
        }
      }
    }
    if (statsOut) {
      *statsOut = bodyStats[bestBody];
      statsOut->RawSize = bodies[bestBody].size();
    }
    if (breakdown) {
      breakdown->Predicted = bestBody == 1;
      breakdown->Lzma = best.Lzma;
    }
    *out = std::move(best.Data);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
  return true;
}

}  // namespace wym::encoder
