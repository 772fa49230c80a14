// A walk over DER: the signed data's first signer names its certificate by
// issuer and serial number; that certificate's subject is the signer.
#include "tools/cli/signer.h"

#include <cstring>
#include <vector>

#include "io/little_endian.h"

namespace wym::cli {
namespace {

// One DER value: its tag, the whole encoding and the contents.
struct Der {
  uint8_t Tag = 0;
  const uint8_t* Start = nullptr;
  size_t Size = 0;  // of the whole encoding
  const uint8_t* Body = nullptr;
  size_t Length = 0;
};

// The values one after another within [p, p + n).
class DerList {
 public:
  DerList(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  explicit DerList(const Der& d) : p_(d.Body), n_(d.Length) {}

  bool Next(Der* d) {
    if (n_ < 2 || (p_[0] & 0x1F) == 0x1F) return false;  // multi-byte tags do not occur here
    size_t length = p_[1], head = 2;
    if (length & 0x80) {
      const size_t bytes = length & 0x7F;
      if (bytes == 0 || bytes > 4 || n_ < 2 + bytes) return false;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | p_[2 + i];
      head += bytes;
    }
    if (length > n_ - head) return false;
    *d = Der{p_[0], p_, head + length, p_ + head, length};
    p_ += head + length;
    n_ -= head + length;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

bool Same(const Der& a, const Der& b) { return a.Size == b.Size && std::memcmp(a.Start, b.Start, a.Size) == 0; }

// A distinguished name as "CN=..., O=...", in the order it is stored.
std::string NameText(const Der& name) {
  static const struct {
    uint8_t Last;
    const char* Label;
  } kLabels[] = {{3, "CN"}, {10, "O"}, {11, "OU"}, {7, "L"}, {8, "ST"}, {6, "C"}};
  std::string out;
  DerList sets(name);
  Der set, pair, oid, value;
  while (sets.Next(&set)) {
    DerList pairs(set);
    while (pairs.Next(&pair)) {
      DerList parts(pair);
      if (!parts.Next(&oid) || !parts.Next(&value) || oid.Tag != 0x06 || oid.Length != 3 || oid.Body[0] != 0x55 ||
          oid.Body[1] != 0x04)
        continue;
      for (const auto& l : kLabels) {
        if (oid.Body[2] != l.Last) continue;
        std::string text;
        if (value.Tag == 0x1E) {  // UTF-16 big-endian; what is not ASCII is shown as '?'
          for (size_t i = 0; i + 1 < value.Length; i += 2)
            text += value.Body[i] == 0 && value.Body[i + 1] < 0x80 ? char(value.Body[i + 1]) : '?';
        } else {
          text.assign(reinterpret_cast<const char*>(value.Body), value.Length);
        }
        out += (out.empty() ? "" : ", ") + std::string(l.Label) + "=" + text;
      }
    }
  }
  return out;
}

// The subject of the certificate among certificates issued by issuer with serial.
std::string SubjectOf(const Der& certificates, const Der& issuer, const Der& serial) {
  DerList list(certificates);
  Der cert;
  while (list.Next(&cert)) {
    Der tbs, field;
    DerList outer(cert);
    if (!outer.Next(&tbs)) continue;
    DerList fields(tbs);
    std::vector<Der> f;
    while (fields.Next(&field)) f.push_back(field);
    const size_t at = !f.empty() && f[0].Tag == 0xA0 ? 1 : 0;  // the version is optional
    if (f.size() < at + 5) continue;
    if (Same(f[at], serial) && Same(f[at + 2], issuer)) return NameText(f[at + 4]);
  }
  return "";
}

std::string SignerOfSignedData(const uint8_t* p, size_t n) {
  Der contentInfo, type, explicitContent, signedData, item;
  DerList top(p, n);
  if (!top.Next(&contentInfo) || contentInfo.Tag != 0x30) return "";
  DerList info(contentInfo);
  if (!info.Next(&type) || !info.Next(&explicitContent) || explicitContent.Tag != 0xA0) return "";
  DerList inner(explicitContent);
  if (!inner.Next(&signedData) || signedData.Tag != 0x30) return "";
  DerList fields(signedData);
  Der certificates, signerInfos;
  while (fields.Next(&item)) {
    if (item.Tag == 0xA0) certificates = item;
    if (item.Tag == 0x31) signerInfos = item;  // the digest algorithms come first and are overwritten
  }
  if (!certificates.Body || !signerInfos.Body) return "";
  Der signer, version, sid, issuer, serial;
  DerList signers(signerInfos);
  if (!signers.Next(&signer)) return "";
  DerList s(signer);
  if (!s.Next(&version) || !s.Next(&sid) || sid.Tag != 0x30) return "";
  DerList id(sid);
  if (!id.Next(&issuer) || !id.Next(&serial)) return "";
  return SubjectOf(certificates, issuer, serial);
}

}  // namespace

std::string SignerOf(const uint8_t* table, size_t size) {
  constexpr uint16_t kSignedData = 2;
  if (size < 8) return "";
  const uint32_t length = LoadU32(table);
  const uint16_t type = LoadU16(table + 6);
  if (length < 8 || length > size || type != kSignedData) return "";
  return SignerOfSignedData(table + 8, length - 8);
}

}  // namespace wym::cli
