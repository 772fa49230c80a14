#include "io/compressed_reader.h"

#include <zlib.h>

#include <cstring>

namespace wym {

namespace {

// Flags of the last inflate step: the inflater wants more input, and the
// output buffer is full and must be handed out before it starts afresh.
// 0 is the end of the zlib stream.
constexpr uint32_t kNeedInput = 1;
constexpr uint32_t kOutputFull = 2;
// Input and output room both left after a step: step again without new input.
constexpr uint32_t kStepAgain = 4;
constexpr uint32_t kStreamEnded = 0;
// Not open, or a read or an inflate step failed.
constexpr uint32_t kBroken = 8;

}  // namespace

struct CompressedReader::Impl {
  z_stream* Inflater = nullptr;
  uint32_t Status = kBroken;
  bool Reading = false;
  ByteStream* Source = nullptr;
  uint64_t Next = 0;       // offset in the source of the next section byte
  uint64_t Remaining = 0;  // section bytes not yet taken from the source
  uint32_t BufferSize = 0;
  uint8_t* Input = nullptr;
  uint8_t* Output = nullptr;
  uint32_t ReadPos = 0;
  uint32_t Fill = 0;

  // One inflate step, with new input or none, into a fresh output buffer or
  // on into the current one. Without new input and with nothing left
  // unconsumed the step finishes: the section has given all it has.
  void Step(uint32_t newInput, bool haveInput, bool freshOutput) {
    if (haveInput) {
      Inflater->next_in = Input;
      Inflater->avail_in = newInput;
    }
    if (freshOutput) {
      Inflater->next_out = Output;
      Inflater->avail_out = BufferSize;
      Fill = BufferSize;
    }
    int rc = inflate(Inflater, (!haveInput && Inflater->avail_in == 0) ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      Fill = BufferSize - Inflater->avail_out;
      Status = kStreamEnded;
    } else if (rc == Z_OK) {
      Status = (Inflater->avail_in == 0 ? kNeedInput : 0) | (Inflater->avail_out == 0 ? kOutputFull : 0);
      if (Status == 0) Status = kStepAgain;
    } else {
      // Z_BUF_ERROR after a finishing step: the section ran out before its
      // zlib stream ended.
      Status = kBroken;
    }
  }
};

CompressedReader::CompressedReader(uint32_t bufferSize) : impl_(new Impl) {
  impl_->BufferSize = bufferSize;
  impl_->Input = new uint8_t[bufferSize ? bufferSize : 1];
  impl_->Output = new uint8_t[bufferSize ? bufferSize : 1];
}

CompressedReader::~CompressedReader() {
  Close();
  delete[] impl_->Input;
  delete[] impl_->Output;
  delete impl_;
}

void CompressedReader::Close() {
  Impl& m = *impl_;
  if (m.Inflater) {
    inflateEnd(m.Inflater);
    delete m.Inflater;
    m.Inflater = nullptr;
  }
  m.Source = nullptr;
  m.Reading = false;
  m.Status = kBroken;
  m.Next = 0;
  m.Remaining = 0;
  m.ReadPos = 0;
  m.Fill = 0;
}

bool CompressedReader::Open(ByteStream& source, uint64_t offset, uint64_t size) {
  Close();
  Impl& m = *impl_;
  // The section cannot start, nor with size 0 reach, further than the source does.
  const uint64_t whole = source.GetSize();
  if (whole == kSizeUnknown || offset > whole) return false;
  if (size == 0) size = whole - offset;
  m.Source = &source;
  m.Next = offset;
  m.Remaining = size;
  m.Inflater = new z_stream();
  if (inflateInit(m.Inflater) != Z_OK) {
    delete m.Inflater;
    m.Inflater = nullptr;
    Close();
    return false;
  }
  m.Reading = true;
  m.Status = kNeedInput | kOutputFull;
  m.ReadPos = 0;
  m.Fill = 0;
  return true;
}

CompressedReader* CompressedReader::Fork() const {
  const Impl& m = *impl_;
  if (!m.Reading || m.Status == kBroken) return nullptr;
  CompressedReader* fork = new CompressedReader(m.BufferSize);
  Impl& f = *fork->impl_;
  f.Inflater = new z_stream();
  if (inflateCopy(f.Inflater, m.Inflater) != Z_OK) {
    delete f.Inflater;
    f.Inflater = nullptr;
    delete fork;
    return nullptr;
  }
  // The input not yet inflated and the output not yet handed out come
  // along, at the same places of the fork's buffers.
  const uint32_t size = m.BufferSize ? m.BufferSize : 1;
  std::memcpy(f.Input, m.Input, size);
  std::memcpy(f.Output, m.Output, size);
  if (m.Inflater->next_in != nullptr) f.Inflater->next_in = f.Input + (m.Inflater->next_in - m.Input);
  if (m.Inflater->next_out != nullptr) f.Inflater->next_out = f.Output + (m.Inflater->next_out - m.Output);
  f.Status = m.Status;
  f.Reading = true;
  f.Source = m.Source;
  f.Next = m.Next;
  f.Remaining = m.Remaining;
  f.ReadPos = m.ReadPos;
  f.Fill = m.Fill;
  return fork;
}

InflateRead CompressedReader::Read(void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  Impl& m = *impl_;
  if (!m.Reading || m.Status == kBroken) return InflateRead::kFailed;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t delivered = 0;
  for (;;) {
    uint32_t n = m.Fill - m.ReadPos;
    if (n > count - delivered) n = count - delivered;
    if (n != 0) {
      std::memcpy(out + delivered, m.Output + m.ReadPos, n);
      m.ReadPos += n;
      delivered += n;
      if (outCount) *outCount += n;
    }
    if (m.Status == kStreamEnded && m.ReadPos == m.Fill) return InflateRead::kEnded;
    if (delivered == count) return InflateRead::kFull;
    if (m.ReadPos < m.Fill) continue;

    // The output buffer is used up: inflate until it is full again or the
    // stream ends.
    for (;;) {
      bool haveInput = false;
      uint32_t chunk = 0;
      if ((m.Status & kNeedInput) && m.Remaining != 0) {
        chunk = m.Remaining < m.BufferSize ? uint32_t(m.Remaining) : m.BufferSize;
        m.Remaining -= chunk;
        const uint64_t at = m.Next;
        m.Next += chunk;
        if (m.Source->ReadAt(at, m.Input, chunk, nullptr) != 0) {
          m.Status = kBroken;
          return InflateRead::kFailed;
        }
        haveInput = true;
      }
      m.Step(chunk, haveInput, (m.Status & kOutputFull) != 0);
      if (m.Status == kBroken) return InflateRead::kFailed;
      if (m.Status == kStreamEnded || (m.Status & kOutputFull)) {
        m.ReadPos = 0;
        break;
      }
    }
  }
}

}  // namespace wym
