#include "tools/encoder/exe_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "patch/diff_format.h"
#include "patch/exe_diff.h"
#include "patch/exe_predict.h"
#include "platform/background_job.h"
#include "tools/encoder/exe_image.h"
#include "tools/encoder/extended_encoder.h"
#include "tools/encoder/lzma_coder.h"
#include "tools/encoder/old_index_impl.h"
#include "tools/encoder/whole_coder.h"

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
  bool Whole = false;
};

// The layout's head up to its coder byte.
Bytes Head(uint16_t layout, uint32_t block, uint64_t newSize, uint8_t coder) {
  Bytes raw = {'W', 'Y', 'F', ' ', uint8_t(layout), uint8_t(layout >> 8)};
  for (int b = 0; b < 4; ++b) raw.push_back(uint8_t(block >> (8 * b)));
  for (int b = 0; b < 8; ++b) raw.push_back(uint8_t(newSize >> (8 * b)));
  raw.push_back(coder);
  return raw;
}

// The form of a body: LZMA-coded (from the body, or from feed while the
// body is made; dictionaryFor as LzmaCompress takes it) or as it is, with
// the layout's head before it. newSize is read only once the coding is done.
bool Finish(const Bytes& body, BytePipe* feed, uint64_t dictionaryFor, bool lzma, uint32_t block,
            const uint64_t& newSize, const EncodeOptions& options, Form* form, std::string* error,
            const std::atomic<bool>* cancel = nullptr) {
  try {
    Bytes props, coded;
    if (lzma && !(feed ? LzmaCompress(*feed, dictionaryFor, &props, &coded, error, cancel)
                       : LzmaCompress(body.data(), body.size(), dictionaryFor, &props, &coded, error, cancel)))
      return false;
    Bytes raw = Head(options.Layout, block, newSize, lzma ? 1 : 0);
    if (lzma) {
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
    if (feed) feed->Abort();
    *error = "not enough memory for the difference data";
    return false;
  }
}

// The whole file coded after the old one.
bool FinishWhole(const WholeInput& input, uint32_t block, const EncodeOptions& options, Form* form, std::string* error,
                 const std::atomic<bool>* cancel) {
  try {
    Bytes raw = Head(options.Layout, block, input.Both.size() - input.OldSize, 2);
    if (!WholeCompress(input, &raw, error, cancel)) return false;
    form->Lzma = form->Whole = true;
    if (options.Compress) return ZlibCompress(raw.data(), raw.size(), 1, &form->Data, error);
    form->Data = std::move(raw);
    return true;
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
}

// One form of one body, made on a thread of its own (or on the caller's
// when no thread can be made). Each form depends only on its body, so the
// data is the same whatever runs where.
// From this old size on, the plain body is not coded during the search.
constexpr uint64_t kStreamBelow = 64u << 20;
// The first frame's bytes; the next ones double up to the frame buffer, so
// that the updater applies the first frames while it decodes the next
// (patch/lzma_input.h) instead of waiting for a whole 1 MiB.
constexpr uint32_t kFirstFrame = 64u << 10;

struct FormJob {
  const Bytes* Body = nullptr;
  const WholeInput* Whole = nullptr;  // or the whole file
  BytePipe* Feed = nullptr;           // the body as it is made, for LZMA
  uint64_t DictionaryFor = 0;
  bool Lzma = false;
  uint32_t Block = 0;
  uint64_t NewSize = 0;  // with a feed: set before the feed closes
  const EncodeOptions* Options = nullptr;
  bool Wanted = false;    // started, and not cancelled since
  bool Deferred = false;  // to run on the caller's thread once the feed is full
  std::atomic<bool> Cancelled{false};
  Form Result = {};
  bool Ok = false;
  std::string Error = {};
  BackgroundJob Thread = {};  // waits for the job when it goes

  ~FormJob() { Cancelled = true; }  // a form nobody waited for is not wanted
  void Start() {
    Wanted = true;
    if (Thread.Start(Run, this)) return;
    if (Feed)
      Deferred = true;  // it would wait for bytes that this thread has yet to make
    else
      Run(this);
  }
  // The feed is full and closed.
  void Fed() {
    if (Deferred) Run(this);
    Deferred = false;
  }
  void Cancel() {
    Wanted = false;
    Cancelled = true;
  }
  // False (with *error) when a wanted form failed.
  bool Wait(std::string* error) {
    Thread.Wait();
    if (Wanted && !Ok) *error = Error;
    return Ok || !Wanted;
  }
  static void Run(void* argument) {
    FormJob& j = *static_cast<FormJob*>(argument);
    if (j.Whole) {
      j.Ok = FinishWhole(*j.Whole, j.Block, *j.Options, &j.Result, &j.Error, &j.Cancelled);
      return;
    }
    j.Ok = Finish(*j.Body, j.Feed, j.DictionaryFor, j.Lzma, j.Block, j.NewSize, *j.Options, &j.Result, &j.Error,
                  &j.Cancelled);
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
  const bool done = lzma ? LzmaCompress(part.data(), part.size(), part.size(), &props, &coded, error)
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

// The share (in per mille) of the new file's bytes that no match of
// kUnmatchedProbe bytes in the old file covers, estimated from evenly spaced
// probes: where most of it matches, the regions code it smaller than the
// whole file does (measured), and the whole-file coding is not tried.
// Measured on two programs of about 3 MB: 616 where the whole file coded
// 16% smaller, 385 where it coded 25% larger.
constexpr uint32_t kWholeShare = 500;
constexpr size_t kUnmatchedProbe = 12;
constexpr size_t kUnmatchedProbes = 4096;
uint32_t UnmatchedShare(const OldIndex::Impl& x, const Bytes& next) {
  if (next.size() < kUnmatchedProbe) return 1000;
  const size_t span = next.size() - kUnmatchedProbe + 1;
  const size_t probes = std::min(span, kUnmatchedProbes);
  size_t unmatched = 0;
  for (size_t k = 0; k < probes; ++k) {
    uint64_t pos = 0;
    size_t len = 0;
    x.Find(next.data() + k * span / probes, kUnmatchedProbe, &pos, &len);
    if (len < kUnmatchedProbe) ++unmatched;
  }
  return uint32_t(unmatched * 1000 / probes);
}

// Starts the whole-file form where the pair may take it: reads the new file
// for it (then rewinds it for the scan). False (with *error) when the new
// file cannot be read, or read again.
bool StartWhole(const OldIndex::Impl& x, ByteSource& next, uint32_t block, const EncodeOptions& options,
                WholeInput* whole, FormJob* job, std::string* error) {
  if (!WholeFits(x.old.size(), 0)) return true;
  Bytes all;
  const uint64_t most = WholeMostNew(x.old.size());
  bool fits = true;
  for (uint8_t piece[64 << 10];;) {
    size_t got = 0;
    if (!next.Read(piece, sizeof piece, &got)) {
      *error = "cannot read the new file";
      return false;
    }
    if (got == 0) break;
    if (all.size() + got > most) {
      fits = false;
      break;
    }
    all.insert(all.end(), piece, piece + got);
  }
  if (!next.Rewind()) {
    *error = "cannot read the new file again";
    return false;
  }
  // (The old file fits, checked above; the new file fits unless cut off.)
  if (!fits || UnmatchedShare(x, all) < kWholeShare) return true;
  if (!MakeWholeInput(x.old.data(), x.old.size(), all, whole, error)) return false;
  job->Whole = whole, job->Block = block, job->Options = &options;
  job->Start();
  return true;
}

}  // namespace

bool EncodeExe(const OldIndex& index, ByteSource& next, const EncodeOptions& options, Bytes* out, EncodeStats* statsOut,
               std::string* error) {
  uint32_t block = 0;
  if (!ExtendedBlockSize(options, &block, error)) return false;
  OldIndex::Impl& x = *index.impl();
  try {
    // A small pair is also coded whole, on threads of its own from the
    // start.
    WholeInput whole;
    FormJob wholeJob;
    if (options.Layout >= kExeDiffVersion && !StartWhole(x, next, block, options, &whole, &wholeJob, error))
      return false;
    // The first pass: the frames against the old file as it is, coded by
    // LZMA on a second thread as they are made.
    HeadSource head(next);
    std::vector<ExtendedRegion> regions;
    ExtendedTuning plainTuning;
    plainTuning.FirstFrame = kFirstFrame;
    PeImage oldImage, newImage;
    const bool oldExe = ParsePe(x.old.data(), x.old.size(), x.old.size(), &oldImage);
    if (oldExe) plainTuning.Regions = &regions;
    EncodeStats stats;
    Bytes bodies[2] = {{uint8_t(kExeNone)}, {}};
    BytePipe feeds[2];
    FormJob jobs[2][2];  // [body][LZMA]
    struct Abandon {
      BytePipe* Feeds;
      ~Abandon() {  // on the way out the coders wait no more
        Feeds[0].Abort();
        Feeds[1].Abort();
      }
    } abandon{feeds};
    auto start = [&](size_t body, bool lzma, BytePipe* from) {
      FormJob& j = jobs[body][lzma];
      j.Body = &bodies[body], j.Feed = from, j.Lzma = lzma, j.Block = block, j.NewSize = stats.NewSize;
      // Streamed, the dictionary cannot follow the body's size: it follows
      // the old file's, and while the index is still held (the plain body)
      // it takes at most 2 MiB, which costs the body about 0.2% (measured)
      // and keeps the coder's tables small beside the index.
      j.DictionaryFor = !from       ? bodies[body].size()
                        : body == 0 ? std::min<uint64_t>(x.old.size(), 2u << 20)
                                    : x.old.size();
      j.Options = &options;
      j.Start();
    };
    // Hands what a scan appends to a body on to its coder (refused only when
    // the coder failed: it then says why).
    size_t fed[2] = {0, 0};
    auto feeder = [&](size_t body) {
      return [&, body](const Bytes& frames) {
        feeds[body].Put(frames.data() + fed[body], frames.size() - fed[body]);
        fed[body] = frames.size();
      };
    };
    auto fedAll = [&](size_t body) {
      jobs[body][1].NewSize = stats.NewSize;
      feeds[body].Close();
      jobs[body][1].Fed();
    };
    // Beside a large index the coder's tables would count (some 25 MB on
    // top of its 5 bytes per old byte): there the plain body is coded
    // once the search is done and the suffixes are freed.
    const bool stream = x.old.size() < kStreamBelow;
    if (stream) {
      plainTuning.Written = feeder(0);
      start(0, true, &feeds[0]);
    }
    if (!ScanExtended(index, head, block, plainTuning, options.Progress, &bodies[0], &stats, error)) return false;
    stats.BlockSize = block;
    if (stream) fedAll(0);
    if (options.LastUse) x.DropSearch();  // nothing is searched from here on
    if (!stream) start(0, true, nullptr);
    const bool predict = oldExe && ParsePe(head.Head().data(), head.Head().size(), stats.NewSize, &newImage) &&
                         newImage.Arch == oldImage.Arch && head.Rewind();
    if (!predict) start(0, false, nullptr);
    // The second: the same regions, their add bytes made against the old
    // file as the applier will predict it from where they took the image.
    std::vector<size_t> framesAt = {1};
    EncodeStats bodyStats[2] = {stats, {}};
    if (predict) {
      ExeDescription d;
      DescribeExe(oldImage, x.old.size(), newImage, regions, &d);
      d.Image.Block = ExePredictBlock(options.Layout);
      Bytes copy;
      if (options.LastUse)
        PredictInPlace(&x.old, d.Image);
      else
        copy = PredictOld(x.old, d.Image);
      ExtendedTuning tuning;
      tuning.FirstFrame = kFirstFrame;
      tuning.Compare = options.LastUse ? x.old.data() : copy.data();
      tuning.Follow = &regions;
      tuning.Written = feeder(1);
      Bytes& body = bodies[1];
      body.push_back(uint8_t(d.Image.Arch));
      WriteExeDescription(d, &body);
      framesAt.push_back(body.size());
      start(1, true, &feeds[1]);
      if (!ScanExtended(index, head, block, tuning, nullptr, &body, &bodyStats[1], error)) return false;
      bodyStats[1].BlockSize = block;
      fedAll(1);
      // Which body codes smaller follows their sizes before coding closely
      // (measured: prediction gains less coded than raw): only when they
      // are near are both coded; the smaller one is also deflated.
      const uint64_t plainRaw = bodies[0].size(), predictedRaw = bodies[1].size();
      if (predictedRaw * 10 < plainRaw * 9) jobs[0][1].Cancel();
      if (predictedRaw >= plainRaw) jobs[1][1].Cancel();
      start(predictedRaw < plainRaw ? 1 : 0, false, nullptr);
    }
    // The smallest form; on a tie the first of: predicted, LZMA.
    Form* best = nullptr;
    size_t bestBody = 0;
    bool ok = true;
    for (size_t body = 2; body-- > 0;) {
      for (bool lzma : {true, false}) {
        FormJob& j = jobs[body][lzma];
        ok = j.Wait(error) && ok;
        if (ok && j.Wanted && (!best || j.Result.Data.size() < best->Data.size())) best = &j.Result, bestBody = body;
      }
    }
    if (!ok) return false;
    // The whole file only when it is smaller than every form of frames.
    if (wholeJob.Wanted) {
      if (!wholeJob.Wait(error)) return false;
      if (wholeJob.Result.Data.size() < best->Data.size()) best = &wholeJob.Result;
    }
    if (statsOut) {
      *statsOut = bodyStats[bestBody];
      statsOut->RawSize = best->Whole ? whole.Both.size() - whole.OldSize : bodies[bestBody].size();
      statsOut->Predicted = !best->Whole && bestBody == 1;
      statsOut->Lzma = best->Lzma;
      statsOut->Whole = best->Whole;
      if (options.Breakdown && !best->Whole &&
          !Measure(bodies[bestBody], framesAt[bestBody], best->Lzma, options, statsOut, error))
        return false;
    }
    *out = std::move(best->Data);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
  return true;
}

}  // namespace wym::encoder
