/*
 * Turns bytes into lower-case hexadecimal text for tokens, SHA-256 digests and derived password
 * keys, and compares secrets without stopping at the first differing byte. The functions share no
 * state: those that produce text gather raw bytes in a local buffer and hand them to hex_encode,
 * the single place where the text is formed. A digest that cannot be started throws, while a
 * failed key derivation returns empty text.
 */
#include "server/crypto.h"

#include <errno.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "server/random.h"

std::string random_hex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (n) random_bytes(bytes.data(), n);
  std::string out = hex_encode(bytes.data(), n);
  // Do not leave token material lying around in freed memory.
  OPENSSL_cleanse(bytes.data(), n);
  return out;
}

std::string hex_encode(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // A byte of 0xa7 becomes "a" from its high four bits and "7" from its low four.
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available.");
  return hex_encode(md, len);
}

std::string sha256_fd_hex(int fd) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    // Freeing a null context is allowed, so both failures can share this path.
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("SHA-256 is not available.");
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return hex_encode(md, len);
}

std::string pbkdf2_hex(const std::string& password, const std::string& salt, int iterations) {
  if (iterations < 1) return "";
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof key,
                        key) != 1)
    return "";
  std::string out = hex_encode(key, sizeof key);
  OPENSSL_cleanse(key, sizeof key);
  return out;
}

bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile unsigned char diff = 0;
  // XOR gives 0 just for equal bytes and OR keeps any bit once set, so diff ends at 0 only when
  // all bytes agree.
  for (size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
