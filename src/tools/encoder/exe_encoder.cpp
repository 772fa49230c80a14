#include "tools/encoder/exe_encoder.h"

#include <algorithm>
#include <cstring>

#include "patch/diff_format.h"
#include "patch/exe_predict.h"
#include "platform/background_job.h"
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
  try {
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
  // LZMA's bytes leave deflate nothing to find: the entry's zlib stream
  // only wraps them, as fast as it can.
  if (options.Compress) return ZlibCompress(raw.data(), raw.size(), lzma ? 1 : options.Level, &form->Data, error);
  form->Data = std::move(raw);
  return true;
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
}

// The LZMA form of the plain body, made on the second thread while the
// predicted body is scanned.
struct LzmaJob {
  const Bytes* Body = nullptr;
  uint32_t Block = 0;
  uint64_t NewSize = 0;
  const EncodeOptions* Options = nullptr;
  Form Result;
  bool Ok = false;
  std::string Error;
  static void Run(void* argument) {
    LzmaJob& j = *static_cast<LzmaJob*>(argument);
    j.Ok = Finish(*j.Body, true, j.Block, j.NewSize, *j.Options, &j.Result, &j.Error);
  }
};

// The parts of a body: its description, then for every frame its head and
// entry fields, its literal bytes, its run lengths and add values.
struct Parts {
  Bytes References, Regions, Adds, Literals;
};

bool ReadVarint(const Bytes& b, size_t* at, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64 && *at < b.size(); shift += 7) {
    const uint8_t x = b[(*at)++];
    *v |= uint64_t(x & 0x7F) << shift;
    if ((x & 0x80) == 0) return true;
  }
  return false;
}

bool Split(const Bytes& body, size_t framesAt, Parts* parts) {
  parts->References.assign(body.begin(), body.begin() + ptrdiff_t(framesAt));
  size_t at = framesAt;
  auto take = [&](Bytes& to, uint64_t n) {
    if (n > body.size() - at) return false;
    to.insert(to.end(), body.begin() + ptrdiff_t(at), body.begin() + ptrdiff_t(at + n));
    at += n;
    return true;
  };
  for (;;) {
    const size_t head = at;
    uint64_t count = 0, fields = 0, literals = 0, runCount = 0, runBytes = 0;
    if (!ReadVarint(body, &at, &count)) return false;
    if (count == 0) {
      parts->Regions.push_back(0);
      return true;
    }
    if (!ReadVarint(body, &at, &fields) || !ReadVarint(body, &at, &literals) || !ReadVarint(body, &at, &runCount) ||
        !ReadVarint(body, &at, &runBytes))
      return false;
    parts->Regions.insert(parts->Regions.end(), body.begin() + ptrdiff_t(head), body.begin() + ptrdiff_t(at));
    if (!take(parts->Regions, fields) || !take(parts->Literals, literals)) return false;
    // The value bytes are as many as the second half of the runs says.
    size_t runs = at, values = 0;
    for (uint64_t k = 0; k < 2 * runCount; ++k) {
      uint64_t v = 0;
      if (!ReadVarint(body, &runs, &v)) return false;
      if (k >= runCount) values += size_t(v);
    }
    if (!take(parts->Adds, runBytes) || !take(parts->Adds, values)) return false;
  }
}

uint64_t CodedSize(const Bytes& part, bool lzma, const EncodeOptions& options, std::string* error, bool* ok) {
  if (part.empty()) return 0;
  Bytes props, coded;
  const bool done = lzma ? LzmaCompress(part.data(), part.size(), &props, &coded, error)
                         : ZlibCompress(part.data(), part.size(), options.Level, &coded, error);
  *ok = *ok && done;
  return props.size() + coded.size();
}

bool Measure(const Bytes& body, size_t framesAt, bool lzma, const EncodeOptions& options, EncodeStats* stats,
             std::string* error) {
  Parts parts;
  if (!Split(body, framesAt, &parts)) {
    *error = "the frames do not parse";
    return false;
  }
  bool ok = true;
  stats->Parts.References = CodedSize(parts.References, lzma, options, error, &ok);
  stats->Parts.Regions = CodedSize(parts.Regions, lzma, options, error, &ok);
  stats->Parts.Adds = CodedSize(parts.Adds, lzma, options, error, &ok);
  stats->Parts.Literals = CodedSize(parts.Literals, lzma, options, error, &ok);
  return ok;
}

}  // namespace

bool EncodeExe(const OldIndex& index, ByteSource& next, const EncodeOptions& options, Bytes* out,
               EncodeStats* statsOut, std::string* error) {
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
    bodies.reserve(2);  // the job reads the first while the second is made
    std::vector<size_t> framesAt = {1};
    bodies.push_back(std::move(plain));
    std::vector<EncodeStats> bodyStats = {stats};
    LzmaJob job{&bodies[0], block, stats.NewSize, &options};
    BackgroundJob thread;  // waits for the job when it goes
    if (!thread.Start(LzmaJob::Run, &job)) LzmaJob::Run(&job);
    // The second: against the old file as the applier will predict it from
    // where the first pass took its regions.
    if (oldExe && ParsePe(head.Head().data(), head.Head().size(), stats.NewSize, &newImage) && newImage.Arch == oldImage.Arch &&
        head.Rewind()) {
      ExeDescription d;
      DescribeExe(oldImage, old.size(), newImage, regions, &d);
      Bytes predicted = PredictOld(old, d.Image);
      ExtendedTuning tuning;
      tuning.Compare = predicted.data();
      Bytes body = {uint8_t(d.Image.Arch)};
      WriteExeDescription(d, &body);
      framesAt.push_back(body.size());
      EncodeStats second;
      if (!ScanExtended(index, head, block, tuning, nullptr, &body, &second, error)) return false;
      second.BlockSize = block;
      bodies.push_back(std::move(body));
      bodyStats.push_back(second);
    }
    // The smallest form: each body coded by LZMA, and the better one of
    // them also left as it is (to deflate, when the entry is compressed).
    Form best;
    size_t bestBody = 0;
    Form predictedLzma;
    if (bodies.size() > 1 && !Finish(bodies[1], true, block, stats.NewSize, options, &predictedLzma, error))
      return false;
    thread.Wait();
    if (!job.Ok) {
      *error = job.Error;
      return false;
    }
    best = std::move(job.Result);
    if (bodies.size() > 1 && predictedLzma.Data.size() < best.Data.size()) {
      best = std::move(predictedLzma);
      bestBody = 1;
    }
    Form plainForm;
    if (!Finish(bodies[bestBody], false, block, stats.NewSize, options, &plainForm, error)) return false;
    if (plainForm.Data.size() < best.Data.size()) best = std::move(plainForm);
    if (statsOut) {
      *statsOut = bodyStats[bestBody];
      statsOut->RawSize = bodies[bestBody].size();
      statsOut->Predicted = bestBody == 1;
      statsOut->Lzma = best.Lzma;
      if (options.Breakdown && !Measure(bodies[bestBody], framesAt[bestBody], best.Lzma, options, statsOut, error))
        return false;
    }
    *out = std::move(best.Data);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
  return true;
}

}  // namespace wym::encoder
