// An independent DES and DES message framing built on OpenSSL's libcrypto, for cross-checks.
//
// Nothing here uses varnok's engine or Base64: the message layout is written out from its byte
// format (two random values, the data length, the data, zero padding to whole blocks, all
// integers signed 32-bit little-endian), enciphered with OpenSSL's DES in CBC mode with an
// all-zero initial block, and carried in OpenSSL's Base64.
#pragma once

#include <openssl/des.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Single DES is only in OpenSSL's low-level API, which OpenSSL 3 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace varnok::test::openssl {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 8>;

inline DES_key_schedule keySchedule(const Key& key) {
  DES_cblock block;
  std::memcpy(block, key.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&block, &schedule);
  return schedule;
}

// One block enciphered (encrypt true) or deciphered with single DES.
inline Key ecb(const Key& key, const Key& block, bool encrypt) {
  DES_key_schedule schedule = keySchedule(key);
  DES_cblock in;
  DES_cblock out;
  std::memcpy(in, block.data(), 8);
  DES_ecb_encrypt(&in, &out, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  Key result;
  std::memcpy(result.data(), out, 8);
  return result;
}

// CBC over whole blocks with an all-zero initial block.
inline Bytes cbc(const Key& key, const Bytes& input, bool encrypt) {
  if (input.size() % 8 != 0) throw std::invalid_argument("CBC input must be whole blocks");
  DES_key_schedule schedule = keySchedule(key);
  DES_cblock iv = {0, 0, 0, 0, 0, 0, 0, 0};
  Bytes output(input.size());
  DES_ncbc_encrypt(input.data(), output.data(), static_cast<long>(input.size()), &schedule, &iv,
                   encrypt ? DES_ENCRYPT : DES_DECRYPT);
  return output;
}

inline std::string base64Encode(const Bytes& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// Padded Base64 without line breaks; nullopt when OpenSSL refuses it.
inline std::optional<Bytes> base64Decode(const std::string& text) {
  Bytes bytes(text.size() / 4 * 3 + 3);
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(decoded);
  // EVP_DecodeBlock counts the pads as zero bytes.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  bytes.resize(size);
  return bytes;
}

inline void putInt32(Bytes& bytes, std::size_t at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

inline std::int32_t getInt32(const Bytes& bytes, std::size_t at) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits |= std::uint32_t{bytes[at + i]} << (8 * i);
  return static_cast<std::int32_t>(bits);
}

struct Message {
  std::int32_t random1 = 0;
  std::int32_t random2 = 0;
  std::int32_t length = 0;  // the length field as written, which need not match data
  Bytes data;
};

// The plain message bytes: header, data, zero bytes up to a multiple of 8.
inline Bytes frame(const Message& message) {
  Bytes plain(12 + message.data.size());
  plain.resize((plain.size() + 7) / 8 * 8, 0);
  putInt32(plain, 0, message.random1);
  putInt32(plain, 4, message.random2);
  putInt32(plain, 8, message.length);
  std::copy(message.data.begin(), message.data.end(), plain.begin() + 12);
  return plain;
}

// The cipher text of a message under an 8-byte key.
inline std::string encode(const Key& key, const Message& message) {
  return base64Encode(cbc(key, frame(message), true));
}

// The plain message bytes behind a cipher text (the caller reads the layout).
inline Bytes decipher(const Key& key, const std::string& cipherText) {
  const std::optional<Bytes> cipher = base64Decode(cipherText);
  if (!cipher) throw std::invalid_argument("not Base64: " + cipherText);
  return cbc(key, *cipher, false);
}

}  // namespace varnok::test::openssl

#pragma GCC diagnostic pop
