#pragma once

// Keys and signatures made by the real minisign command, for tests that must
// accept what the release process produces and refuse what an attacker can.

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmark::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("bad base64 in test");
  }
  out.resize(length);
  return out;
}

inline std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

// A minisign key pair without a password, in `dir`.
class MinisignKey {
 public:
  MinisignKey(std::filesystem::path dir, const std::string& name)
      : public_file_(dir / (name + ".pub")),
        secret_file_(dir / (name + ".key")),
        dir_(std::move(dir)) {
    run("minisign -G -W -f -p " + quoted(public_file_) + " -s " + quoted(secret_file_));
  }

  // The public key as the settings hold it: base64 of the whole key file.
  std::string setting() const { return to_base64(read_file(public_file_)); }

  // Signs `data`; returns the signature file's text. An empty trusted
  // comment leaves minisign's default (with a timestamp, and the signed
  // file's name, `file_name`); `legacy` makes the "Ed" form instead of the
  // prehashed "ED".
  std::string signature_file(std::string_view data, const std::string& trusted_comment = "",
                             bool legacy = false, const std::string& file_name = "message") const {
    const auto message = dir_ / file_name;
    const auto signature = dir_ / (file_name + ".minisig");
    write_file(message, data);
    std::string command = "minisign -S -s " + quoted(secret_file_) + " -m " + quoted(message) +
                          " -x " + quoted(signature);
    if (legacy) command += " -l";
    if (!trusted_comment.empty()) command += " -t '" + trusted_comment + "'";
    run(command);
    std::filesystem::remove(message);
    return read_file(signature);
  }

  // The signature as an update manifest carries it.
  std::string sign(std::string_view data, const std::string& trusted_comment = "",
                   bool legacy = false) const {
    return to_base64(signature_file(data, trusted_comment, legacy));
  }

  // The signature of `data` as the release process makes it: the package
  // signed under its release file name, with minisign's default comment.
  std::string sign_as(const std::string& file_name, std::string_view data) const {
    return to_base64(signature_file(data, "", false, file_name));
  }

 private:
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
  std::filesystem::path dir_;
};

// The lines of a signature file, to build forgeries from genuine parts.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace quillmark::testing
