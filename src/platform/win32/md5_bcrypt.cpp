// MD5 through the system's BCrypt provider. The hash object's memory is
// sized by the provider and freed with the object.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <cstring>

#include "platform/md5.h"

namespace wym {

namespace {

// Computes an MD5 digest in steps: the constructor opens the provider and creates the hash, Update
// feeds it bytes, and Final writes the 16-byte result. The handles and memory live in one
// Md5State, which impl_ receives only when the whole setup succeeds. Once ok_ is false, Update
// does nothing and Final writes zeros.
struct Md5State {
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;
  void* Object = nullptr;
};

bool Succeeded(NTSTATUS s) { return s >= 0; }

// Hash must go before Object is freed, because the hash works inside that memory. A half-built
// state is accepted too, hence the null tests.
void Release(Md5State* st) {
  if (st->Hash) BCryptDestroyHash(st->Hash);
  if (st->Algorithm) BCryptCloseAlgorithmProvider(st->Algorithm, 0);
  std::free(st->Object);
  delete st;
}

}  // namespace

Md5::Md5() {
  Md5State* st = new Md5State;
  DWORD objectSize = 0, got = 0;
  bool ok = Succeeded(BCryptOpenAlgorithmProvider(&st->Algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
            Succeeded(BCryptGetProperty(st->Algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                        sizeof objectSize, &got, 0));
  if (ok) {
    st->Object = std::malloc(objectSize ? objectSize : 1);
    ok = st->Object && Succeeded(BCryptCreateHash(st->Algorithm, &st->Hash, static_cast<PUCHAR>(st->Object), objectSize,
                                                  nullptr, 0, 0));
  }
  if (!ok) {
    Release(st);
    return;
  }
  impl_ = st;
  ok_ = true;
}

Md5::~Md5() {
  if (impl_) Release(static_cast<Md5State*>(impl_));
}

void Md5::Update(const void* data, size_t size) {
  auto* st = static_cast<Md5State*>(impl_);
  const UCHAR* p = static_cast<const UCHAR*>(data);
  while (ok_ && size > 0) {  // BCrypt takes at most 4 GB per call
    // Cut into pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
    ULONG piece = size > 0x40000000u ? 0x40000000u : ULONG(size);
    if (!Succeeded(BCryptHashData(st->Hash, const_cast<PUCHAR>(p), piece, 0))) ok_ = false;
    p += piece;
    size -= piece;
  }
}

void Md5::Final(uint8_t digest[16]) {
  auto* st = static_cast<Md5State*>(impl_);
  if (ok_ && Succeeded(BCryptFinishHash(st->Hash, digest, 16, 0))) return;
  ok_ = false;
  std::memset(digest, 0, 16);
}

}  // namespace wym
