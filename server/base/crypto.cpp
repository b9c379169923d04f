#include "server/base/base.h"

#include <errno.h>
#include <openssl/evp.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace {

// libcrypto is opened when a hash is first asked for (server/base/base.h).
struct Crypto {
  decltype(&::EVP_Digest) digest;
  decltype(&::EVP_sha256) sha256;
  decltype(&::PKCS5_PBKDF2_HMAC) pbkdf2_hmac;
  decltype(&::EVP_MD_CTX_new) ctx_new;
  decltype(&::EVP_MD_CTX_free) ctx_free;
  decltype(&::EVP_DigestInit_ex) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) final;
};

LazyLib g_lib("libcrypto.so.3");
Crypto g_crypto;

const Crypto* crypto() {
  const bool ok = g_lib.load([](LazyLib& lib) {
    lib.sym("EVP_Digest", g_crypto.digest);
    lib.sym("EVP_sha256", g_crypto.sha256);
    lib.sym("PKCS5_PBKDF2_HMAC", g_crypto.pbkdf2_hmac);
    lib.sym("EVP_MD_CTX_new", g_crypto.ctx_new);
    lib.sym("EVP_MD_CTX_free", g_crypto.ctx_free);
    lib.sym("EVP_DigestInit_ex", g_crypto.init);
    lib.sym("EVP_DigestUpdate", g_crypto.update);
    lib.sym("EVP_DigestFinal_ex", g_crypto.final);
  });
  return ok ? &g_crypto : nullptr;
}

// What OPENSSL_cleanse does, without opening the library for it: a store the
// compiler may not drop although the memory is not read again.
// An empty buffer may have no address at all (an empty vector's data()).
void wipe(void* p, size_t n) {
  if (n) explicit_bzero(p, n);
}

}  // namespace

const std::string& crypto_load_error() {
  crypto();
  return g_lib.error();
}

std::string random_hex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (n) random_bytes(bytes.data(), n);
  std::string out = hex_encode(bytes.data(), n);
  // Do not leave token material lying around in freed memory.
  wipe(bytes.data(), n);
  return out;
}

std::string hex_encode(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

std::string sha256_hex(const std::string& data) {
  const Crypto* c = crypto();
  if (!c) throw std::runtime_error("SHA-256 is not available. " + g_lib.error());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (c->digest(data.data(), data.size(), md, &len, c->sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available.");
  return hex_encode(md, len);
}

std::string sha256_fd_hex(int fd) {
  const Crypto* c = crypto();
  if (!c) throw std::runtime_error("SHA-256 is not available. " + g_lib.error());
  EVP_MD_CTX* ctx = c->ctx_new();
  if (!ctx || c->init(ctx, c->sha256(), nullptr) != 1) {
    c->ctx_free(ctx);
    throw std::runtime_error("SHA-256 is not available.");
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A hash of part of the file would name the wrong content; an empty
      // answer matches no stored hash, so the file counts as changed.
      c->ctx_free(ctx);
      return "";
    }
    if (n == 0) break;
    c->update(ctx, buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  c->final(ctx, md, &len);
  c->ctx_free(ctx);
  return hex_encode(md, len);
}

std::string pbkdf2_hex(const std::string& password, const std::string& salt, int iterations) {
  if (iterations < 1) return "";
  const Crypto* c = crypto();
  if (!c) return "";
  unsigned char key[32];
  if (c->pbkdf2_hmac(password.data(), static_cast<int>(password.size()),
                     reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                     iterations, c->sha256(), sizeof key, key) != 1)
    return "";
  std::string out = hex_encode(key, sizeof key);
  wipe(key, sizeof key);
  return out;
}

bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
