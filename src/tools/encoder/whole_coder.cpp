#include "tools/encoder/whole_coder.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "patch/exe_diff.h"
#include "patch/lzma_input.h"
#include "patch/x86_filter.h"
#include "platform/background_job.h"

namespace wym::encoder {

namespace {

// Room beyond the old file that the dictionary keeps: the new file's bytes
// reach the old ones they came from, a little farther than the old file's
// size back. A larger dictionary codes a little smaller (0.15% for 512 KiB
// more on a 2.8 MB program) and makes every stream's start cost more time
// (the coder indexes the dictionary first: some 0.16 us a byte).
constexpr uint64_t kWholeMargin = 256u << 10;
// A new file at most this many times the old one's size (or 1 MiB) is
// tried whole.
constexpr uint64_t kWholeGrowth = 4;
// A stream of fewer new bytes than this is not worth its own thread (and
// the fresh probabilities of its start).
constexpr uint64_t kWholeMinPart = 256u << 10;
// Bytes handed to the coder at a time, between looks at the cancel flag.
constexpr size_t kWholeStep = 256u << 10;
// The properties: what measured smallest on programs (literal context 3,
// positions mod 4).
constexpr uint32_t kLc = 3, kLp = 0, kPb = 2;

uint32_t Dictionary(const WholeInput& input) {
  const uint64_t all = std::min<uint64_t>(input.Both.size(), input.OldSize + kWholeMargin);
  const uint64_t rounded = (all + 0xFFFF) & ~uint64_t(0xFFFF);
  return uint32_t(std::min<uint64_t>(std::max<uint64_t>(rounded, 1u << 16), kWholeWindow));
}

struct PartJob {
  const WholeInput* Input = nullptr;
  uint32_t DictSize = 0;
  size_t From = 0, To = 0;  // the part's bytes of the new file
  const std::atomic<bool>* Cancel = nullptr;
  Bytes Coded;
  bool Ok = false;
  std::string Error;
  BackgroundJob Thread;

  static void Run(void* argument) { static_cast<PartJob*>(argument)->Code(); }

  void Code() {
    const uint8_t* both = Input->Both.data();
    const size_t start = Input->OldSize + From;  // the part's first byte in Both
    // The dictionary as the updater has it here: at most its last DictSize
    // bytes before the part. (Where the coder counts positions from makes
    // no difference: their low bits only sort the bytes into classes, the
    // same classes from any start.)
    const size_t drop = start > DictSize ? start - DictSize : 0;
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME)) return Fail("LZMA coding failed (options)");
    opt.dict_size = DictSize;
    opt.lc = kLc;
    opt.lp = kLp;
    opt.pb = kPb;
    opt.nice_len = 273;
    opt.preset_dict = start > drop ? both + drop : nullptr;
    opt.preset_dict_size = uint32_t(start - drop);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) return Fail("not enough memory for LZMA");
    struct End {
      lzma_stream* S;
      ~End() { lzma_end(S); }
    } end{&s};
    try {
      Coded.resize((To - From) / 2 + 4096);
      s.next_out = Coded.data();
      s.avail_out = Coded.size();
      size_t at = From;
      for (bool ended = false; !ended;) {
        if (Cancel && Cancel->load(std::memory_order_relaxed)) return Fail("LZMA coding cancelled");
        const size_t n = std::min(kWholeStep, To - at);
        s.next_in = both + Input->OldSize + at;
        s.avail_in = n;
        const bool last = at + n == To;
        // A step goes on until its bytes are in; the last one until the
        // stream has ended.
        for (;;) {
          if (s.avail_out == 0) {
            const size_t used = Coded.size();
            Coded.resize(used + used / 2 + 4096);
            s.next_out = Coded.data() + used;
            s.avail_out = Coded.size() - used;
          }
          const lzma_ret r = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
          if (r == LZMA_STREAM_END) {
            ended = true;
            break;
          }
          if (r != LZMA_OK) return Fail(r == LZMA_MEM_ERROR ? "not enough memory for LZMA" : "LZMA coding failed");
          if (!last && s.avail_in == 0) break;
        }
        at += n;
      }
      Coded.resize(Coded.size() - s.avail_out);
    } catch (const std::bad_alloc&) {
      return Fail("not enough memory for LZMA");
    }
    Ok = true;
  }

  void Fail(const char* why) {
    Ok = false;
    Error = why;
  }
};

}  // namespace

uint64_t WholeMostNew(uint64_t oldSize) { return std::max<uint64_t>(kWholeGrowth * oldSize, 1u << 20); }

bool WholeFits(uint64_t oldSize, uint64_t newSize) {
  return oldSize + kWholeMargin <= kWholeWindow && newSize <= WholeMostNew(oldSize);
}

bool MakeWholeInput(const uint8_t* old, size_t oldSize, const Bytes& next, WholeInput* input, std::string* error) {
  try {
    input->Both.assign(old, old + oldSize);
    input->Both.insert(input->Both.end(), next.begin(), next.end());
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
  input->OldSize = uint32_t(oldSize);
  X86Encode(input->Both.data(), oldSize);
  X86Encode(input->Both.data() + oldSize, next.size());
  return true;
}

bool WholeCompress(const WholeInput& input, Bytes* fields, std::string* error, const std::atomic<bool>* cancel) {
  const size_t newSize = input.Both.size() - input.OldSize;
  const uint32_t dictSize = Dictionary(input);
  const size_t parts = std::clamp<size_t>(newSize / kWholeMinPart, 1, kWholeParts);
  const size_t step = (newSize + parts - 1) / parts;
  PartJob jobs[kWholeParts];
  for (size_t k = 0; k < parts; ++k) {
    PartJob& j = jobs[k];
    j.Input = &input, j.DictSize = dictSize, j.Cancel = cancel;
    j.From = std::min(newSize, k * step);
    j.To = k + 1 == parts ? newSize : std::min(newSize, (k + 1) * step);
  }
  // The first part on this thread, the others on their own (or here, when
  // no thread can be had).
  for (size_t k = 1; k < parts; ++k)
    if (!jobs[k].Thread.Start(PartJob::Run, &jobs[k])) jobs[k].Code();
  jobs[0].Code();
  for (size_t k = 1; k < parts; ++k) jobs[k].Thread.Wait();
  uint64_t coded = 0;
  for (size_t k = 0; k < parts; ++k) {
    if (!jobs[k].Ok) {
      *error = jobs[k].Error;
      return false;
    }
    coded += jobs[k].Coded.size();
  }
  try {
    for (int b = 0; b < 8; ++b) fields->push_back(uint8_t(coded >> (8 * b)));
    fields->push_back(uint8_t((kPb * 5 + kLp) * 9 + kLc));
    for (int b = 0; b < 4; ++b) fields->push_back(uint8_t(dictSize >> (8 * b)));
    for (int b = 0; b < 4; ++b) fields->push_back(uint8_t(input.OldSize >> (8 * b)));
    for (size_t k = 0; k < parts; ++k) fields->insert(fields->end(), jobs[k].Coded.begin(), jobs[k].Coded.end());
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
  return true;
}

}  // namespace wym::encoder
