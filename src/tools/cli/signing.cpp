// Signing goes through a copy beside the output: the tool signs it, the
// signature is checked, and only then do the bytes replace the output.
#include "tools/cli/signing.h"

#include <cstring>
#include <memory>

#include "model/run_state.h"
#include "tools/cli/files.h"
#include "tools/cli/host.h"
#include "tools/writer/pe_resources.h"

namespace wym::cli {
namespace {

constexpr const char* kTool = "osslsigncode";
constexpr const char* kFilePlaceholder = "{file}";

// The last lines a tool printed, on one line, for an error.
std::string Tail(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    from = end + 1;
  }
  if (lines.empty()) return "(it printed nothing)";
  std::string out;
  for (size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
    out += (out.empty() ? "" : " ") + lines[i];
  return out;
}

// The value of "label: value" in a tool's report, or empty.
std::string Line(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const size_t colon = text.find(':', at), end = text.find('\n', at);
  if (colon == std::string::npos || colon > end) return "";
  std::string v = text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
  const size_t first = v.find_first_not_of(" \t"), last = v.find_last_not_of(" \t\r");
  return first == std::string::npos ? "" : v.substr(first, last - first + 1);
}

// The signed bytes hold the unsigned ones as they were (but for the header
// checksum and the security directory), with the certificate table behind.
bool CheckSigned(const encoder::Bytes& before, const encoder::Bytes& after, std::string* error) {
  uint64_t at = 0, size = 0;
  if (!tools::CertificateTable(after, &at, &size)) {
    *error = "the signed file has no certificate table";
    return false;
  }
  if (at != before.size() || after.size() != at + size ||
      std::memcmp(before.data() + kSelfExtractOffset, after.data() + kSelfExtractOffset,
                  size_t(before.size() - kSelfExtractOffset)) != 0) {
    *error = "the signing changed the container or put the certificate table elsewhere than behind it";
    return false;
  }
  return true;
}

}  // namespace

std::string CheckSignOptions(const SignOptions& o) {
  if (!o.Pkcs12.empty() && !o.Command.empty()) return "--sign and --sign-command: give one of them";
  if (!o.Command.empty() && o.Command.find(kFilePlaceholder) == std::string::npos)
    return "--sign-command: the command line must name the file to sign as {file}";
  if (!o.TimestampUrl.empty() && o.Pkcs12.empty()) return "--timestamp: needs --sign";
  return "";
}

bool SignFile(const SignOptions& o, const encoder::Bytes& unsignedFile, const std::string& output,
              const std::string& description, encoder::Bytes* out, std::vector<std::string>* warnings,
              std::string* error) {
  const std::string in = output + ".unsigned~", signedPath = output + ".signed~";
  struct Cleanup {
    std::string a, b;
    ~Cleanup() {
      RemoveFileUtf8(a);
      RemoveFileUtf8(b);
    }
  } cleanup{in, signedPath};
  RemoveFileUtf8(signedPath);
  std::string report;
  int rc;
  if (!o.Pkcs12.empty()) {
    if (!WriteWholeFile(in, unsignedFile, error, true)) return false;
    std::vector<std::string> argv = {kTool, "sign", "-pkcs12", o.Pkcs12, "-h", "sha256", "-n", description};
    // The password reaches the tool as a file in memory where the system
    // has one (every version of the tool reads a password file; not all read
    // one from standard input), else on standard input; never in its
    // arguments, which other users can list.
    std::string password, input;
    std::unique_ptr<SecretFile> passwordFile;
    if (GetEnvUtf8(o.PasswordEnv, &password)) {
      passwordFile = std::make_unique<SecretFile>(password);
      if (!passwordFile->Name().empty()) {
        argv.insert(argv.end(), {"-readpass", passwordFile->Name()});
      } else {
        argv.insert(argv.end(), {"-readpass", "-"});
        input = password + "\n";
      }
    }
    if (!o.TimestampUrl.empty()) argv.insert(argv.end(), {"-ts", o.TimestampUrl});
    argv.insert(argv.end(), {"-in", in, "-out", signedPath});
    rc = RunProgram(argv, input, &report);
    if (rc == -1) {
      *error = std::string("--sign: ") + kTool + " could not be started (is it installed? Debian: apt install " +
               kTool + ")";
      return false;
    }
  } else {
    if (!WriteWholeFile(signedPath, unsignedFile, error, true)) return false;
    std::string command = o.Command;
    for (size_t at; (at = command.find(kFilePlaceholder)) != std::string::npos;)
      command.replace(at, std::strlen(kFilePlaceholder), ShellQuote(signedPath));
    rc = RunShell(command, &report);
  }
  if (rc != 0) {
    *error = std::string(o.Pkcs12.empty() ? "--sign-command" : "--sign") + ": signing failed (exit code " +
             std::to_string(rc) + "): " + Tail(report);
    return false;
  }
  encoder::Bytes signedBytes;
  if (!ReadWholeFile(signedPath, &signedBytes, error)) return false;
  if (!CheckSigned(unsignedFile, signedBytes, error)) return false;

  // The signature must match the file's bytes; a chain this machine does
  // not trust (a vendor's own test certificate) is the user's machine's call.
  rc = RunProgram({kTool, "verify", "-in", signedPath}, "", &report);
  if (rc == -1) {
    warnings->push_back(output + ": the signature was not verified: " + kTool + " could not be started");
  } else if (rc != 0) {
    const std::string current = Line(report, "Current message digest"),
                      calculated = Line(report, "Calculated message digest");
    if (current.empty() || current != calculated) {
      *error = output + ": the signed file does not verify: " + Tail(report);
      return false;
    }
    std::string why = Line(report, "Error");
    warnings->push_back(output + ": the signature matches the file, but its certificate chain is not trusted here" +
                        (why.empty() ? std::string() : " (" + why + ")"));
  }
  *out = std::move(signedBytes);
  return true;
}

}  // namespace wym::cli
