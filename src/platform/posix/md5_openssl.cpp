// MD5 through OpenSSL's EVP interface. The context is created in the
// constructor; when that fails the object stays usable and yields zeros.
#include <openssl/evp.h>

#include <cstring>

#include "platform/md5.h"

namespace wym {

Md5::Md5() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1) {
    impl_ = ctx;
    ok_ = true;
  } else if (ctx) {
    EVP_MD_CTX_free(ctx);
  }
}

Md5::~Md5() {
  if (impl_) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(impl_));
}

void Md5::Update(const void* data, size_t size) {
  if (!ok_ || size == 0) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(impl_), data, size) != 1) ok_ = false;
}

void Md5::Final(uint8_t digest[16]) {
  unsigned int n = 0;
  if (ok_ && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(impl_), digest, &n) == 1 && n == 16) return;
  ok_ = false;
  std::memset(digest, 0, 16);
}

}  // namespace wym
