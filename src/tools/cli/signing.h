// Code signing of a self-extracting file as the build writes it.
//
// Contract: one call on the calling thread; it writes two temporary files
// beside the output and removes them again, and it runs the signing tool
// (osslsigncode, or the vendor's command line) and waits for it. The
// password of a PKCS#12 file comes from an environment variable and goes to
// the tool on its standard input: never on a command line, never printed.
#pragma once

#include <string>
#include <vector>

#include "tools/encoder/diff_encoder.h"

namespace wym::cli {

struct SignOptions {
  std::string Pkcs12;                             // --sign: the certificate and key
  std::string PasswordEnv = "WYM_SIGN_PASSWORD";  // --sign-password-env
  std::string TimestampUrl;                       // --timestamp: an RFC 3161 server, or empty
  std::string Command;                            // --sign-command: a command line with {file}
  bool Wanted() const { return !Pkcs12.empty() || !Command.empty(); }
};

// The command line's mistakes, before anything is built: empty when none.
std::string CheckSignOptions(const SignOptions& options);

// Signs the unsigned file (its bytes) meant for output: the signed bytes
// come back in *out once the signature verifies and the container still
// ends where the certificate table begins. description names the program
// in the signature. A doubt that does not stop the build (the certificate
// chain is not trusted on this machine) comes back as a warning.
bool SignFile(const SignOptions& options, const encoder::Bytes& unsignedFile, const std::string& output,
              const std::string& description, encoder::Bytes* out, std::vector<std::string>* warnings,
              std::string* error);

}  // namespace wym::cli
