/*
 * Implements the signature primitives on libgcrypt. The library has to be started through
 * signature_primitives_ready before the other functions are used. Hashing goes either through one
 * call or through a handle that Blake2b512 opens, feeds, reads and closes. Verification packs key,
 * signature and message into S-expressions, which release themselves, and hands them to the
 * library's public-key check.
 */
#include <gcrypt.h>

#include <cstring>
#include <memory>

#include "updater/signature_primitives.hpp"

namespace quillmark {
namespace {

struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpDeleter>;

// Stays below the 65535 bytes a 16-bit length can hold.
constexpr std::size_t kMaxMessageBytes = 60000;

// Each %b in the format takes two arguments, an int length and then a pointer. A failed build
// gives an empty Sexp, which the caller has to check.
Sexp build(const char* format, auto... args) {
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, format, args...) != 0) return nullptr;
  return Sexp(sexp);
}

}  // namespace

bool signature_primitives_ready() {
  // The static local runs the start-up once, even with several threads calling, and later calls
  // return the stored result.
  static const bool ready = [] {
    // The version check also initializes the library, so it comes before the control calls; secure
    // memory has to be turned off before initialization is declared finished.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // verification handles no secrets
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> hash{};
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, hash.data(), data.data(), data.size());
  return hash;
}

struct Blake2b512::State {
  gcry_md_hd_t hash = nullptr;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  if (gcry_md_open(&state_->hash, GCRY_MD_BLAKE2B_512, 0) != 0) state_->hash = nullptr;
}

Blake2b512::~Blake2b512() {
  if (state_->hash != nullptr) gcry_md_close(state_->hash);
}

void Blake2b512::update(std::span<const std::uint8_t> data) {
  if (state_->hash != nullptr) gcry_md_write(state_->hash, data.data(), data.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
  // A hasher that could not open gives zeros, which no signature matches.
  std::array<std::uint8_t, 64> hash{};
  if (state_->hash == nullptr) return hash;
  // gcry_md_read finalizes the hash and returns a buffer that belongs to the handle, so the digest
  // is copied out before the destructor closes it.
  if (const unsigned char* digest = gcry_md_read(state_->hash, GCRY_MD_BLAKE2B_512))
    std::memcpy(hash.data(), digest, hash.size());
  return hash;
}

std::size_t ed25519_message_limit() {
  return kMaxMessageBytes;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& public_key) {
  // libgcrypt keeps each S-expression datum's length in 16 bits and aborts
  // beyond it, so longer messages cannot be checked here. Packages are signed
  // in minisign's prehashed form, whose signed message is a 64-byte hash.
  if (message.size() > kMaxMessageBytes) return false;
  const int key_length = 32;
  const int half = 32;
  // The size check above keeps this cast in range. %b reads an int from the variable arguments, so
  // a size_t must not be passed in its place.
  const int message_length = static_cast<int>(message.size());
  const Sexp key =
      build("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", key_length, public_key.data());
  // The 64 signature bytes are two halves, r in bytes 0 to 31 and s in bytes 32 to 63.
  const Sexp sig =
      build("(sig-val(eddsa(r %b)(s %b)))", half, signature.data(), half, signature.data() + 32);
  const Sexp data =
      build("(data(flags eddsa)(hash-algo sha512)(value %b))", message_length, message.data());
  if (!key || !sig || !data) return false;
  return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

}  // namespace quillmark
