// MD5 (RFC 1321) from the platform's crypto: BCrypt on Windows, OpenSSL's
// libcrypto natively.
//
// Contract: one Md5 object computes one digest; Final may be called once,
// after which the object must not be updated again. An object is used by
// one thread at a time (a BackgroundJob's Wait hands it back). Construction cannot fail visibly: should the provider be
// unavailable, Final yields 16 zero bytes and Ok() is false.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wym {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, size_t size);
  void Final(uint8_t digest[16]);
  bool Ok() const { return ok_; }

  // One-shot helper.
  static void Digest(const void* data, size_t size, uint8_t digest[16]) {
    Md5 md5;
    md5.Update(data, size);
    md5.Final(digest);
  }

 private:
  void* impl_ = nullptr;
  bool ok_ = false;
};

}  // namespace wym
