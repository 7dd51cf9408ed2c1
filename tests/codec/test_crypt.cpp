// Ciphers and hashes of the security handler: each checked against its
// standard's test vectors (RFC 1321, FIPS 180-4, FIPS 197, SP 800-38A,
// RFC 6229), fed in pieces as well as whole, and AES's two implementations
// (tables, AES instructions) checked against the plain algorithm below on
// random keys and data, in place and shifted, as the PDF layout uses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/aes.h"
#include "codec/md5.h"
#include "codec/rc4.h"
#include "codec/sha2.h"

namespace {

using bytes = std::vector<uint8_t>;

// Reads two digits a byte, so "0a1" gives the single byte 0x0a: the bound i + 1 < size drops an
// odd last digit and also keeps an empty string from entering the loop. A pair that starts with no
// hex digit makes std::stoi throw, which fails the test.
bytes from_hex(const std::string &h) {
  bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Writes lowercase digits, high half first: 0xCB becomes "cb". The expected strings in the tables
// are compared as text, so they must be lowercase too.
std::string to_hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

std::string to_hex(const bytes &b) { return to_hex(b.data(), b.size()); }

// Takes one draw of the generator per byte and keeps its low 8 bits. The data therefore depends on
// the seed and on the order of the calls; an extra call in a test changes all that follows it.
bytes random_bytes(std::mt19937 &rng, size_t n) {
  bytes b(n);
  for (auto &x : b) x = uint8_t(rng());
  return b;
}

// ---------------------------------------------------------------------------
// Hashes

enum class hash_kind { md5, sha256, sha384, sha512 };

// One-call and incremental digests of a message, as hex.
std::string digest(hash_kind h, const bytes &m) {
  // Sized for the longest digest, SHA-512's 64 bytes; n says how many of them the chosen function
  // fills.
  uint8_t out[64];
  size_t n = 0;
  switch (h) {
    case hash_kind::md5:
      codec_md5(m.data(), m.size(), out), n = 16;
      break;
    case hash_kind::sha256:
      codec_sha256(m.data(), m.size(), out), n = 32;
      break;
    case hash_kind::sha384:
      codec_sha384(m.data(), m.size(), out), n = 48;
      break;
    case hash_kind::sha512:
      codec_sha512(m.data(), m.size(), out), n = 64;
      break;
  }
  return to_hex(out, n);
}

// The message fed in pieces whose sizes cycle through steps (0 included:
// an empty update must change nothing).
std::string digest_in_pieces(hash_kind h, const bytes &m, const std::vector<size_t> &steps) {
  // Only the context that belongs to h is initialised and used. SHA-384 and SHA-512 share one
  // context type, so the init, update and final calls must all be of the same function.
  codec_md5_ctx c5;
  codec_sha256_ctx c256;
  codec_sha512_ctx c512;
  switch (h) {
    case hash_kind::md5:
      codec_md5_init(&c5);
      break;
    case hash_kind::sha256:
      codec_sha256_init(&c256);
      break;
    case hash_kind::sha384:
      codec_sha384_init(&c512);
      break;
    case hash_kind::sha512:
      codec_sha512_init(&c512);
      break;
  }
  size_t off = 0;
  // The loop ends when the bytes run out, not the steps: a step of 0 makes an empty update and
  // moves on to the next. At least one step must be above 0 or it would never end. An empty
  // message gets no update at all, just init and final.
  for (size_t i = 0; off < m.size(); i++) {
    // Clips the last piece to what is left. "abc" with steps 0, 3, 63 is fed as an empty piece and
    // then all 3 bytes.
    size_t n = std::min(steps[i % steps.size()], m.size() - off);
    const uint8_t *p = m.data() + off;
    switch (h) {
      case hash_kind::md5:
        codec_md5_update(&c5, p, n);
        break;
      case hash_kind::sha256:
        codec_sha256_update(&c256, p, n);
        break;
      case hash_kind::sha384:
        codec_sha384_update(&c512, p, n);
        break;
      case hash_kind::sha512:
        codec_sha512_update(&c512, p, n);
        break;
    }
    off += n;
  }
  // Each case hands to_hex its own digest length, so the rest of the buffer, which stays unset for
  // the shorter digests, is never read.
  uint8_t out[64];
  switch (h) {
    case hash_kind::md5:
      codec_md5_final(&c5, out);
      return to_hex(out, 16);
    case hash_kind::sha256:
      codec_sha256_final(&c256, out);
      return to_hex(out, 32);
    case hash_kind::sha384:
      codec_sha384_final(&c512, out);
      return to_hex(out, 48);
    case hash_kind::sha512:
      codec_sha512_final(&c512, out);
      return to_hex(out, 64);
  }
  // Each enumerator has returned by now; this only gives the function a value on the path after
  // the switch.
  return "";
}

// One message and its digest. The name becomes part of the test's name, so it must be unique in
// the table and made of letters, digits and underscores.
struct hash_case {
  const char *name;
  hash_kind kind;
  const char *text;  // repeated `times` times
  size_t times;
  // Lowercase, two digits for each digest byte: 32 for MD5, 64, 96 and 128 for the SHA-2
  // functions.
  const char *hex;
};

// 56 bytes. In a 64-byte block they leave 8, too few for the padding byte and the 8-byte length,
// so MD5-sized and SHA-256 blocks need a second one.
constexpr const char *k_448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same case for the 128-byte blocks of SHA-384 and SHA-512: the 16 left cannot hold
// the padding byte and the 16-byte length.
constexpr const char *k_896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "r"
    "smnopqrstnopqrstu";

// RFC 1321 appendix A.5; FIPS 180-4's examples ("abc", the 448- and 896-bit
// messages, a million 'a's) for each SHA-2 function, and the empty message.
const hash_case k_hash_cases[] = {
    {"md5_empty", hash_kind::md5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5_a", hash_kind::md5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {"md5_abc", hash_kind::md5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"md5_message_digest", hash_kind::md5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"md5_alphabet", hash_kind::md5, "abcdefghijklmnopqrstuvwxyz", 1,
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {"md5_alnum", hash_kind::md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"md5_digits", hash_kind::md5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {"sha256_empty", hash_kind::sha256, "", 1,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256_abc", hash_kind::sha256, "abc", 1,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256_448", hash_kind::sha256, k_448, 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha256_896", hash_kind::sha256, k_896, 1,
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"sha256_million", hash_kind::sha256, "a", 1000000,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"sha384_empty", hash_kind::sha384, "", 1,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b"},
    {"sha384_abc", hash_kind::sha384, "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7"},
    {"sha384_448", hash_kind::sha384, k_448, 1,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c84"
     "52b"},
    {"sha384_896", hash_kind::sha384, k_896, 1,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746"
     "039"},
    {"sha384_million", hash_kind::sha384, "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8"
     "985"},
    {"sha512_empty", hash_kind::sha512, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f"
     "63b931bd47417a81a538327af927da3e"},
    {"sha512_abc", hash_kind::sha512, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512_448", hash_kind::sha512, k_448, 1,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789"
     "ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
    {"sha512_896", hash_kind::sha512, k_896, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
     "33a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {"sha512_million", hash_kind::sha512, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c"
     "31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. Without
// it a failing case would be shown as the raw bytes of the struct.
[[maybe_unused]] void PrintTo(const hash_case &c, std::ostream *os) { *os << c.name; }

class HashVectors : public ::testing::TestWithParam<hash_case> {};

// The one-call digest and the incremental ones are each compared with the expected value, not with
// each other, so a failure tells which of the two paths is wrong.
TEST_P(HashVectors, WholeAndInPieces) {
  const hash_case &c = GetParam();
  bytes m;
  // Length comes from strlen, so a text cannot hold a zero byte. "1234567890" taken 8 times makes
  // 80 bytes; an empty text makes an empty message.
  for (size_t i = 0; i < c.times; i++) m.insert(m.end(), c.text, c.text + std::strlen(c.text));
  EXPECT_EQ(digest(c.kind, m), c.hex);
  // Pieces that end inside, at and across block and length-field bounds.
  EXPECT_EQ(digest_in_pieces(c.kind, m, {1}), c.hex);
  // The pieces end at 0, 3, 66, 130, 195, 322, 450, 579 and 1579 bytes and then the cycle repeats.
  // The 63 after the 3, for example, fills a 64-byte block and leaves 2 bytes over. Short messages
  // stop early in the list; the million-byte ones go round it many times.
  EXPECT_EQ(digest_in_pieces(c.kind, m, {0, 3, 63, 64, 65, 127, 128, 129, 1000}), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Crypt, HashVectors, ::testing::ValuesIn(k_hash_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// Every length from 0 to 300 crosses each padding case of each function
// (the length field fits, just fits, or needs another block). The digests
// of the messages, bytes (7i + 1) mod 256, are hashed again with the same
// function; the expected values come from an independent implementation.
struct length_case {
  const char *name;
  hash_kind kind;
  size_t len;  // of one digest
  // Digest of all the digests joined together, so one value stands for 301 messages.
  const char *hex;
};

const length_case k_length_cases[] = {
    {"md5", hash_kind::md5, 16, "a6e9bf6cfabc59f15226e408df56d9f1"},
    {"sha256", hash_kind::sha256, 32,
     "bb7d6d0d6592ab7edb752459c835ecac860ed253b337ce29b780d8e0bb3a76d5"},
    {"sha384", hash_kind::sha384, 48,
     "1aa18ba385cc365b70f51419756289ffb322cbd475a82bfd3905cfeb770d223e0abb2b9ad23ee67c2972f4e9d3717"
     "e31"},
    {"sha512", hash_kind::sha512, 64,
     "d6893c238a1cd927b0afc061ba3144a4594f1818915248156d2da60760cbce2863dfb44f103543018e6c3b14159fb"
     "b3087aefd7ca803d832c212e5a396817f75"},
};

[[maybe_unused]] void PrintTo(const length_case &c, std::ostream *os) { *os << c.name; }

class HashLengths : public ::testing::TestWithParam<length_case> {};

// Checks two things: for each length the incremental digest must equal the one-call digest, and
// the joined one-call digests must hash to the known value. The second catches an error that both
// ways of feeding share, but cannot tell at which length it arose.
TEST_P(HashLengths, AllShortLengths) {
  const length_case &c = GetParam();
  bytes all;
  for (size_t n = 0; n <= 300; n++) {
    bytes m(n);
    // The bytes differ from their neighbours, so a byte dropped, repeated or moved changes the
    // digest.
    for (size_t i = 0; i < n; i++) m[i] = uint8_t(7 * i + 1);
    std::string d = digest(c.kind, m);
    // The first step is at least 1 for every n, so the pieces always advance. For n = 300 they are
    // 101, 1, 101, 1 and 96 bytes.
    ASSERT_EQ(digest_in_pieces(c.kind, m, {n / 3 + 1, 1}), d) << "length " << n;
    // Joins the raw digest bytes, not their hex text: for MD5 that is 301 * 16 = 4816 bytes.
    // Joining the text would give another final value.
    bytes b = from_hex(d);
    all.insert(all.end(), b.begin(), b.end());
  }
  EXPECT_EQ(digest(c.kind, all), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Crypt, HashLengths, ::testing::ValuesIn(k_length_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// RC4

struct rc4_case {
  // In hex, so two characters a byte; the test names count the key's bits from its length.
  const char *key;
  // In bytes from the start of the keystream.
  size_t offset;
  const char *stream;  // 16 keystream bytes at offset
};

// RFC 6229 section 2: the keys 0x0102... of 40 to 256 bits and two of its
// other keys (40 and 128 bits), at some of its offsets.
const rc4_case k_rc4_cases[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {"0102030405", 1520, "3294f744d8f9790507e70f62e5bbceea"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"01020304050607", 0, "293f02d47f37c9b633f2af5285feb46b"},
    {"01020304050607", 16, "e620f1390d19bd84e2e0fd752031afc1"},
    {"01020304050607", 256, "d0fdb583073ce85ab83917740ec011d5"},
    {"01020304050607", 1520, "d2aa902bd42d0d7cfd340cd45810529f"},
    {"01020304050607", 4096, "e74b0b9731227fd37c0ec08a47ddd8b8"},
    {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
    {"0102030405060708", 16, "8263efdb45c4a18684ef87e6b19e5b09"},
    {"0102030405060708", 256, "d0a990ff2c05fef5b90373c9ff4b870a"},
    {"0102030405060708", 1520, "1fe8986713f07c3d9ae1c163ff8cf9d3"},
    {"0102030405060708", 4096, "3fb46e2c8f0f068edce8cdcd7dfc5862"},
    {"0102030405060708090a", 0, "ede3b04643e586cc907dc21851709902"},
    {"0102030405060708090a", 16, "03516ba78f413beb223aa5d4d2df6711"},
    {"0102030405060708090a", 256, "48532b21fb6079c9114c0ffd9c04a1ad"},
    {"0102030405060708090a", 1520, "bdae85924b3cb1d0a2e33a30c6d79599"},
    {"0102030405060708090a", 4096, "08b6be45124a43e2eb77953f84dc8553"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
    {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 0, "0595e57fe5f0bb3c706edac8a4b2db11"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 16, "dfde31344a1af769c74f070aee9e2326"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 256, "6bd2378ec341c9a42f37ba79f88a32ff"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 1520, "96c248610aadedfeaf8978c03de8205a"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 4096, "3cb0f3b5020a98b82af9fe154484a168"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 0,
     "eaa6bd25880bf93d3f5d1e4ca2611d91"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 16,
     "cfa45c9f7e714b54bdfa80027cb14380"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 256,
     "02e1e7056b0f623900496422943e97b6"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 1520,
     "40f250b26d1f096a4afd4c340a588815"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 4096,
     "f3e4c0a2e02d1d01f7f0a74618af2b48"},
    {"833222772a", 0, "80ad97bdc973df8a2e879e92a497efda"},
    {"833222772a", 16, "20f060c2f2e5126501d3d4fea10d5fc0"},
    {"833222772a", 256, "f0daf5bab3d596839857846f73fbfe5a"},
    {"833222772a", 1520, "adb89cea9a15fbe617295bd04b8ca05c"},
    {"833222772a", 4096, "bf42c3018c2f7c66bfde524975768115"},
    {"ebb46227c6cc8b37641910833222772a", 0, "720c94b63edf44e131d950ca211a5a30"},
    {"ebb46227c6cc8b37641910833222772a", 16, "c366fdeacf9ca80436be7c358424d20b"},
    {"ebb46227c6cc8b37641910833222772a", 256, "4847d81da4942dbc249defc48c922b9f"},
    {"ebb46227c6cc8b37641910833222772a", 1520, "3c70047e8cbc038e3b9820db601da495"},
    {"ebb46227c6cc8b37641910833222772a", 4096, "5bbeb4787d59e5373fdbea6c6f75c29b"},
};

// There is no name field here; key and offset together identify a case.
[[maybe_unused]] void PrintTo(const rc4_case &c, std::ostream *os) {
  *os << c.key << "@" << c.offset;
}

class Rc4Vectors : public ::testing::TestWithParam<rc4_case> {};

TEST_P(Rc4Vectors, Keystream) {
  const rc4_case &c = GetParam();
  bytes key = from_hex(c.key);
  // The stream can only be produced from its start, so everything before the offset is generated
  // as well: offset 4096 takes 4112 bytes.
  size_t n = c.offset + 16;
  // RC4 XORs its stream onto the input, so zeros as input give the bare keystream. The 0xAA fill
  // differs from the input, so output that was never written does not pass for a copy of it.
  bytes zeros(n, 0), out(n, 0xAA);
  ASSERT_EQ(codec_rc4(key.data(), key.size(), zeros.data(), n, out.data()), 0);
  EXPECT_EQ(to_hex(out.data() + c.offset, 16), c.stream);
  // In place and in uneven pieces, the same stream.
  codec_rc4_ctx ctx;
  // A fresh context starts the stream at its first byte again, which the comparison with the
  // one-call output needs.
  ASSERT_EQ(codec_rc4_init(&ctx, key.data(), key.size()), 0);
  // The step goes 1, 4, 13, 6, 2, 7 and so on, always between 1 and 17, so it never stalls. off
  // moves by the old step before the new one is worked out. The last advance may pass n, which
  // ends the loop; only len is clipped.
  for (size_t off = 0, step = 1; off < n; off += step, step = step * 3 % 17 + 1) {
    size_t len = std::min(step, n - off);
    codec_rc4_crypt(&ctx, zeros.data() + off, len, zeros.data() + off);
  }
  // The buffer of zeros has been overwritten by now with the keystream, so this compares all n
  // bytes, not just the 16 of the standard.
  EXPECT_EQ(zeros, out);
}

// Four bits a hex digit give names such as 40bit_0102_at0. The first four digits of the key are
// needed because there are two keys of 40 bits and two of 128, and equal names are not allowed.
INSTANTIATE_TEST_SUITE_P(Crypt, Rc4Vectors, ::testing::ValuesIn(k_rc4_cases), [](const auto &i) {
  return std::to_string(std::strlen(i.param.key) * 4) + "bit_" +
         std::string(i.param.key).substr(0, 4) + "_at" + std::to_string(i.param.offset);
});

TEST(Crypt, Rc4KeyLengths) {
  // One byte longer than the longest key, so that the refused length still describes memory the
  // array really has.
  uint8_t key[codec_rc4_max_key + 1] = {1};
  uint8_t data[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
  EXPECT_EQ(codec_rc4(key, 0, data, 4, out), -1);
  EXPECT_EQ(codec_rc4(key, codec_rc4_max_key + 1, data, 4, out), -1);
  // A refused key must leave the output as it was: four bytes of 9.
  EXPECT_EQ(to_hex(out, 4), "09090909");
  EXPECT_EQ(codec_rc4(key, 1, data, 4, out), 0);
  // The longest key is still accepted, so the limit itself is inside the range.
  EXPECT_EQ(codec_rc4(key, codec_rc4_max_key, data, 4, out), 0);
}

// ---------------------------------------------------------------------------
// AES: the plain algorithm of FIPS 197, one byte at a time.

uint8_t ref_xtime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Multiplies in AES's field of 256 elements by shift and add, where adding is XOR. For a = 0x80, b
// = 3: r takes 0x80, a doubles to 0x1B, r becomes 0x80 ^ 0x1B = 0x9B.
uint8_t ref_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b; b >>= 1, a = ref_xtime(a))
    if (b & 1) r ^= a;
  return r;
}

// Works everything out from the definition, S-box included, and shares no code or table with the
// implementations under test. It is slow to build, and keeps its own round keys, so the key passed
// in need not outlive the constructor.
struct ref_aes {
  uint8_t sbox[256], inv[256];
  // 240 is 16 bytes for each of 15 round keys, what a 256-bit key needs; shorter keys fill 176 or
  // 208 bytes.
  uint8_t w[240];  // round keys, 16 bytes a round
  int rounds;

  // Takes for granted a key of 16, 24 or 32 bytes. The S-box must be complete before the key
  // schedule below, which looks words up in it.
  ref_aes(const bytes &key) {
    for (int x = 0; x < 256; x++) {
      // y is the inverse of x, found by trying every c. Zero has none and keeps y = 0, which is
      // why the loop does not run for it.
      uint8_t y = 0;
      for (int c = 1; c < 256 && x; c++)
        if (ref_mul(uint8_t(x), uint8_t(c)) == 1) y = uint8_t(c);
      uint8_t s = 0x63;
      for (int i = 0; i < 8; i++) {
        // Bit i of the result mixes five bits of the inverse, and 0x63 is added by XOR. For x = 1,
        // y = 1 sets bits 0 to 4, 0x1F, and 0x63 ^ 0x1F gives sbox[1] = 0x7C.
        int bit = ((y >> i) ^ (y >> ((i + 4) % 8)) ^ (y >> ((i + 5) % 8)) ^ (y >> ((i + 6) % 8)) ^
                   (y >> ((i + 7) % 8))) &
                  1;
        s ^= uint8_t(bit << i);
      }
      sbox[x] = s;
      // The S-box maps no two bytes to the same value, so this fills each entry of the inverse by
      // the end of the loop.
      inv[s] = uint8_t(x);
    }
    // Key length in 32-bit words: 4, 6 or 8, for 10, 12 or 14 rounds.
    int nk = int(key.size() / 4);
    rounds = nk + 6;
    std::memcpy(w, key.data(), key.size());
    uint8_t rcon = 1;
    // i counts words of 4 bytes. The key itself is the first nk words; a 128-bit key goes on to
    // word 43, the last of round key 10.
    for (int i = nk; i < 4 * (rounds + 1); i++) {
      uint8_t t[4];
      std::memcpy(t, w + 4 * (i - 1), 4);
      if (i % nk == 0) {
        // The word is turned by one byte while being substituted, so its first byte is saved
        // before it is overwritten and used last.
        uint8_t t0 = t[0];
        t[0] = uint8_t(sbox[t[1]] ^ rcon);
        t[1] = sbox[t[2]];
        t[2] = sbox[t[3]];
        t[3] = sbox[t0];
        // Doubled in the field, not as an integer, so that after 0x80 comes 0x1B.
        rcon = ref_xtime(rcon);
      } else if (nk > 6 && i % nk == 4) {
        // Only 256-bit keys (nk = 8) get this further substitution, halfway between two turned
        // words.
        for (auto &b : t) b = sbox[b];
      }
      // Each word is the one nk places back XORed with t, the previous word after any change
      // above.
      for (int j = 0; j < 4; j++) w[4 * i + j] = uint8_t(w[4 * (i - nk) + j] ^ t[j]);
    }
  }

  // XOR undoes itself, so encrypt and decrypt both use this.
  void add_key(uint8_t *s, int r) const {
    for (int i = 0; i < 16; i++) s[i] ^= w[16 * r + i];
  }

  // State byte (row, col) at s[4 * col + row]; row r turns left by r.
  static void shift(uint8_t *s, int dir) {
    // dir 1 turns the rows left for encryption and -1 turns them back. Adding 8 keeps the index
    // from going negative: column 0, row 3, dir -1 gives (0 - 3 + 8) % 4 = 1. The copy is needed
    // because the moves overlap.
    uint8_t t[16];
    for (int c = 0; c < 4; c++)
      for (int r = 0; r < 4; r++) t[4 * c + r] = s[4 * ((c + dir * r + 8) % 4) + r];
    std::memcpy(s, t, 16);
  }

  // m is the first row of the matrix and each further row is the one above turned right by one
  // place. With 2, 3, 1, 1 the second row is 1, 2, 3, 1. The inverse takes the same path with
  // another m.
  static void mix(uint8_t *s, const uint8_t m[4]) {
    for (int c = 0; c < 4; c++) {
      uint8_t a[4];
      // Every output byte needs all four old bytes of the column, so they are copied before the
      // first is replaced.
      std::memcpy(a, s + 4 * c, 4);
      for (int r = 0; r < 4; r++)
        s[4 * c + r] = ref_mul(a[0], m[(4 - r) % 4]) ^ ref_mul(a[1], m[(5 - r) % 4]) ^
                       ref_mul(a[2], m[(6 - r) % 4]) ^ ref_mul(a[3], m[(7 - r) % 4]);
    }
  }

  void encrypt(const uint8_t *in, uint8_t *out) const {
    static constexpr uint8_t m[4] = {2, 3, 1, 1};
    // Working on a local state lets in and out be the same block, as cbc_encrypt uses it.
    uint8_t s[16];
    std::memcpy(s, in, 16);
    add_key(s, 0);
    for (int r = 1; r <= rounds; r++) {
      for (auto &b : s) b = sbox[b];
      shift(s, 1);
      // The last round has no column mix; decrypt relies on this by starting without one.
      if (r < rounds) mix(s, m);
      add_key(s, r);
    }
    std::memcpy(out, s, 16);
  }

  // Undoes encrypt step by step from the last round key. Each pass takes back the shift and
  // substitution of round r + 1, then the key and the mix of round r. The key must come off before
  // the mix, since encrypt added it after mixing.
  void decrypt(const uint8_t *in, uint8_t *out) const {
    static constexpr uint8_t m[4] = {14, 11, 13, 9};
    uint8_t s[16];
    std::memcpy(s, in, 16);
    add_key(s, rounds);
    for (int r = rounds - 1; r >= 0; r--) {
      shift(s, -1);
      for (auto &b : s) b = inv[b];
      add_key(s, r);
      // Before round 1 encrypt only added key 0, so at r = 0 there is no mix to undo.
      if (r > 0) mix(s, m);
    }
    std::memcpy(out, s, 16);
  }

  // The by-value iv doubles as the chain: after each block it holds the ciphertext that the next
  // block is XORed with, and the caller's IV stays as it was. The input must be whole blocks of 16
  // bytes; an empty one gives an empty result.
  bytes cbc_encrypt(bytes iv, const bytes &in) const {
    bytes out(in.size());
    for (size_t off = 0; off < in.size(); off += 16) {
      for (int i = 0; i < 16; i++) iv[i] ^= in[off + i];
      encrypt(iv.data(), iv.data());
      std::memcpy(out.data() + off, iv.data(), 16);
    }
    return out;
  }
};

// The two implementations under test.
enum class impl { table, ni };

const char *impl_name(impl i) { return i == impl::table ? "table" : "ni"; }

[[maybe_unused]] void PrintTo(impl i, std::ostream *os) { *os << impl_name(i); }

// Succeeds only if the key was accepted and use_ni shows the implementation asked for. Without the
// second check a key set up for the tables could pass as a test of the AES instructions. use_ni is
// read only after a successful init.
bool init_key(impl i, codec_aes_key *k, const bytes &key) {
  int rc = i == impl::ni ? codec_aes_init(k, key.data(), key.size())
                         : codec_aes_init_portable(k, key.data(), key.size());
  return rc == 0 && k->use_ni == (i == impl::ni ? 1 : 0);
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on. It must come before init_key, which demands the
// instructions for impl::ni.
#define SKIP_WITHOUT(i) \
  if ((i) == impl::ni && !codec_aes_has_ni()) GTEST_SKIP() << "no AES instructions"

struct aes_block_case {
  const char *name;
  const char *key, *plain, *cipher;
};

// FIPS 197 appendix C.1 to C.3.
const aes_block_case k_block_cases[] = {
    {"aes128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"aes192", "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"aes256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

[[maybe_unused]] void PrintTo(const aes_block_case &c, std::ostream *os) { *os << c.name; }

// Each case is paired with each implementation, so a failure names both.
class AesBlock : public ::testing::TestWithParam<std::tuple<aes_block_case, impl>> {};

TEST_P(AesBlock, Fips197) {
  const aes_block_case &c = std::get<0>(GetParam());
  impl im = std::get<1>(GetParam());
  SKIP_WITHOUT(im);
  codec_aes_key k;
  ASSERT_TRUE(init_key(im, &k, from_hex(c.key)));
  bytes p = from_hex(c.plain), x(16);
  codec_aes_encrypt_block(&k, p.data(), x.data());
  EXPECT_EQ(to_hex(x), c.cipher);
  // Decrypts in place, so a block call must also work when input and output are the same.
  codec_aes_decrypt_block(&k, x.data(), x.data());
  EXPECT_EQ(to_hex(x), c.plain);
  ref_aes ref(from_hex(c.key));  // the reference agrees with the standard too
  ref.encrypt(p.data(), x.data());
  EXPECT_EQ(to_hex(x), c.cipher);
}

INSTANTIATE_TEST_SUITE_P(Crypt, AesBlock,
                         ::testing::Combine(::testing::ValuesIn(k_block_cases),
                                            ::testing::Values(impl::table, impl::ni)),
                         [](const auto &i) {
                           // Gives names such as aes128_table and aes128_ni.
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  impl_name(std::get<1>(i.param));
                         });

struct aes_cbc_case {
  const char *name;
  const char *key;
  const char *cipher;  // of k_cbc_plain under k_cbc_iv
};

constexpr const char *k_cbc_iv = "000102030405060708090a0b0c0d0e0f";
// 64 bytes, four blocks, so the chain is carried on three times within the message.
constexpr const char *k_cbc_plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52"
    "ef"
    "f69f2445df4f9b17ad2b417be66c3710";

// SP 800-38A appendix F.2.1 to F.2.6 (each encryption and its decryption).
const aes_cbc_case k_cbc_cases[] = {
    {"aes128", "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229"
     "51"
     "63ff1caa1681fac09120eca307586e1a7"},
    {"aes192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df10"
     "2e"
     "008b0e27988598881d920a9e64f5615cd"},
    {"aes256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231"
     "46"
     "1b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

[[maybe_unused]] void PrintTo(const aes_cbc_case &c, std::ostream *os) { *os << c.name; }

class AesCbc : public ::testing::TestWithParam<std::tuple<aes_cbc_case, impl>> {};

TEST_P(AesCbc, Sp80038a) {
  const aes_cbc_case &c = std::get<0>(GetParam());
  impl im = std::get<1>(GetParam());
  SKIP_WITHOUT(im);
  codec_aes_key k;
  ASSERT_TRUE(init_key(im, &k, from_hex(c.key)));
  bytes plain = from_hex(k_cbc_plain), x(plain.size());
  bytes iv = from_hex(k_cbc_iv);
  // The call moves iv on, which the check below relies on and which is why iv is set afresh before
  // decrypting.
  ASSERT_EQ(codec_aes_cbc_encrypt(&k, iv.data(), plain.data(), plain.size(), x.data()), 0);
  EXPECT_EQ(to_hex(x), c.cipher);
  // Character 96 is where byte 48 starts in hex, so this is the fourth and last ciphertext block.
  EXPECT_EQ(to_hex(iv), std::string(c.cipher).substr(96)) << "iv left on the last block";
  // Decrypted in two calls, the chain carried by the IV; the second call
  // in place.
  iv = from_hex(k_cbc_iv);
  bytes back(x.size());
  // Covers one block; iv must now hold the first ciphertext block, or the first block of the next
  // call comes out wrong.
  ASSERT_EQ(codec_aes_cbc_decrypt(&k, iv.data(), x.data(), 16, back.data()), 0);
  // Puts the other three ciphertext blocks where their plaintext will go, so the second call reads
  // and writes the same bytes.
  std::memcpy(back.data() + 16, x.data() + 16, 48);
  ASSERT_EQ(codec_aes_cbc_decrypt(&k, iv.data(), back.data() + 16, 48, back.data() + 16), 0);
  EXPECT_EQ(to_hex(back), k_cbc_plain);
  // 15 and 17 are not multiples of 16 and must be refused before anything is written; back still
  // holds the whole plaintext from above and would show a change.
  EXPECT_EQ(codec_aes_cbc_decrypt(&k, iv.data(), x.data(), 15, back.data()), -1);
  EXPECT_EQ(codec_aes_cbc_encrypt(&k, iv.data(), x.data(), 17, back.data()), -1);
  EXPECT_EQ(to_hex(back), k_cbc_plain) << "written on failure";
}

INSTANTIATE_TEST_SUITE_P(Crypt, AesCbc,
                         ::testing::Combine(::testing::ValuesIn(k_cbc_cases),
                                            ::testing::Values(impl::table, impl::ni)),
                         [](const auto &i) {
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  impl_name(std::get<1>(i.param));
                         });

TEST(Crypt, AesKeyLengths) {
  // 33 bytes, so even the longest refused length stays inside the array.
  uint8_t key[33] = {0};
  codec_aes_key k;
  // A value no key size gives, so a refused init that still set the rounds would show.
  k.rounds = 99;
  // Zero, one, and the neighbours on both sides of the valid sizes 16, 24 and 32.
  for (size_t n : {0, 1, 15, 17, 23, 25, 31, 33}) {
    EXPECT_EQ(codec_aes_init(&k, key, n), -1) << n;
    EXPECT_EQ(codec_aes_init_portable(&k, key, n), -1) << n;
  }
  EXPECT_EQ(k.rounds, 99) << "key touched on failure";
}

// Both implementations against the reference on random keys and data:
// every key size, lengths from 0 to 40 blocks (whole groups of eight and
// every tail), decryption into a separate buffer, in place, and 16 bytes
// before the input (the PDF layout: IV first).
class AesRandom : public ::testing::TestWithParam<impl> {};

TEST_P(AesRandom, AgreesWithReference) {
  impl im = GetParam();
  SKIP_WITHOUT(im);
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 120; trial++) {
    // Key size repeats every 3 trials and length every 41. As these share no factor, the 120
    // trials are 120 different pairs; trial 40 has a 24-byte key and 640 bytes of data.
    size_t key_len = 16 + 8 * (trial % 3);
    bytes key = random_bytes(rng, key_len), iv = random_bytes(rng, 16);
    size_t n = 16 * (trial % 41);
    bytes plain = random_bytes(rng, n);
    ref_aes ref(key);
    // All later checks of this trial rest on the reference ciphertext, so decryption is tested
    // even apart from the encryption under test.
    bytes want = ref.cbc_encrypt(iv, plain);
    codec_aes_key k;
    ASSERT_TRUE(init_key(im, &k, key));
    // The calls change the IV they are given, so each gets the copy v, reset from iv every time.
    bytes got(n), v = iv;
    ASSERT_EQ(codec_aes_cbc_encrypt(&k, v.data(), plain.data(), n, got.data()), 0);
    ASSERT_EQ(got, want) << "encrypt, trial " << trial;
    bytes p(n);
    v = iv;
    ASSERT_EQ(codec_aes_cbc_decrypt(&k, v.data(), want.data(), n, p.data()), 0);
    ASSERT_EQ(p, plain) << "decrypt, trial " << trial;
    p = want;
    v = iv;
    ASSERT_EQ(codec_aes_cbc_decrypt(&k, v.data(), p.data(), n, p.data()), 0);
    ASSERT_EQ(p, plain) << "in place, trial " << trial;
    bytes shifted = iv;
    shifted.insert(shifted.end(), want.begin(), want.end());
    v = iv;
    // Output runs 16 bytes ahead of the input: plaintext block 0 lands on the stored IV and block
    // 1 on ciphertext block 0, which is still needed to unchain block 1. The code under test has
    // to hold on to such a block before it writes. The IV is passed in v, apart from the buffer.
    ASSERT_EQ(codec_aes_cbc_decrypt(&k, v.data(), shifted.data() + 16, n, shifted.data()), 0);
    // The last 16 bytes of the buffer lie past the plaintext and are left out.
    ASSERT_EQ(bytes(shifted.begin(), shifted.begin() + long(n)), plain)
        << "shifted, trial " << trial;
    // Length 0 has no block to decrypt. Otherwise the first ciphertext block goes through the
    // single-block calls without chaining, which also compares the reference's decrypt with the
    // code under test.
    if (n) {
      uint8_t b[16];
      codec_aes_decrypt_block(&k, want.data(), b);
      uint8_t r[16];
      ref.decrypt(want.data(), r);
      ASSERT_EQ(to_hex(b, 16), to_hex(r, 16));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crypt, AesRandom, ::testing::Values(impl::table, impl::ni),
                         [](const auto &i) { return std::string(impl_name(i.param)); });

// IV-prefixed, padded data: well formed for each pad length, and every way
// of being malformed that the contract names.
struct prefixed_case {
  const char *name;
  size_t plain_len;  // before padding
  int pad_fix;       // -1: no padding added; else pad bytes as PKCS#7 (0) or broken (1, 2, 3)
  size_t cut;        // bytes removed from the end of IV + ciphertext
  // 0 for a well-formed pad; 1 for malformed data, where what could be decrypted is still
  // delivered.
  int rc;            // expected result
  // Counted in the padded plaintext, so it may take in pad bytes: 20 bytes with a broken pad of 12
  // keep 32.
  long kept;         // expected plaintext bytes (-1: plain_len)
};

const prefixed_case k_prefixed_cases[] = {
    {"empty_plain", 0, 0, 0, 0, -1},
    {"one_byte", 1, 0, 0, 0, -1},
    {"fifteen", 15, 0, 0, 0, -1},
    {"sixteen_full_pad_block", 16, 0, 0, 0, -1},
    {"thirty_three", 33, 0, 0, 0, -1},
    {"long", 1000, 0, 0, 0, -1},
    // Broken pads keep the whole plaintext, pad included.
    {"pad_byte_zero", 20, 1, 0, 1, 32},
    {"pad_byte_seventeen", 20, 2, 0, 1, 32},
    {"pad_bytes_differ", 20, 3, 0, 1, 32},
    {"no_padding", 32, -1, 0, 1, 32},
    // A partial last block is dropped; the block before it is not the pad.
    {"partial_block", 40, 0, 5, 1, 32},
    {"iv_only", 0, 0, 16, 1, 0},
    {"short_iv", 0, 0, 20, 1, 0},
    {"nothing", 0, 0, 32, 1, 0},
};

[[maybe_unused]] void PrintTo(const prefixed_case &c, std::ostream *os) { *os << c.name; }

class AesPrefixed : public ::testing::TestWithParam<std::tuple<prefixed_case, impl>> {};

// Builds IV and ciphertext with the reference, damages them as the case says, and checks the
// result code, the length, the bytes and the limit of what is written.
TEST_P(AesPrefixed, Padding) {
  const prefixed_case &c = std::get<0>(GetParam());
  impl im = std::get<1>(GetParam());
  SKIP_WITHOUT(im);
  // The seed depends on the case alone, so both implementations see the same data. no_padding also
  // counts on its random last bytes not looking like a valid pad, so take care when changing the
  // seed or the order of the draws.
  std::mt19937 rng(uint32_t(c.plain_len * 31 + c.cut));
  bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
  bytes plain = random_bytes(rng, c.plain_len), padded = plain;
  if (c.pad_fix >= 0) {
    // Between 1 and 16, never 0: 15 bytes get one pad byte, 16 bytes get a whole further block.
    size_t pad = 16 - c.plain_len % 16;
    padded.insert(padded.end(), pad, uint8_t(pad));
    if (c.pad_fix == 1) padded.back() = 0;
    // One more than a block can hold, the smallest pad value that is too large.
    if (c.pad_fix == 2) padded.back() = 17;
    // Leaves the last byte right and spoils the one before, so checking only the last byte is not
    // enough. It needs a pad of at least 2; the case has 12.
    if (c.pad_fix == 3) padded[padded.size() - 2] ^= 1;
  }
  bytes data = iv, ct = ref_aes(key).cbc_encrypt(iv, padded);
  data.insert(data.end(), ct.begin(), ct.end());
  // Cuts after encryption, as a truncated file would. partial_block has 16 + 48 = 64 bytes, less 5
  // is 59: the IV, two whole blocks and 11 bytes that are dropped. The min keeps the size from
  // going below zero.
  data.resize(data.size() - std::min(c.cut, data.size()));
  codec_aes_key k;
  ASSERT_TRUE(init_key(im, &k, key));
  size_t want = c.kept < 0 ? c.plain_len : size_t(c.kept);
  for (int in_place = 0; in_place < 2; in_place++) {
    // Apart from the input, the output is filled with 0xEE and one byte longer than the data, so
    // stray writes can be seen. In place it starts as the data itself.
    bytes out = in_place ? data : bytes(data.size() + 1, 0xEE);
    // An unlikely length, so a call that leaves n unset fails, also where 0 is expected.
    size_t n = 12345;
    int rc = codec_aes_cbc_decrypt_prefixed(&k, data.data(), data.size(), out.data(), &n);
    EXPECT_EQ(rc, c.rc) << "in place " << in_place;
    ASSERT_EQ(n, want) << "in place " << in_place;
    // Compared with the padded text, not the plain one, because a broken pad is kept as part of
    // the result.
    EXPECT_EQ(bytes(out.begin(), out.begin() + long(n)),
              bytes(padded.begin(), padded.begin() + long(n)));
    if (in_place) continue;
    // The output may use as many bytes as there are after the IV. For 59 bytes of data that is 43;
    // for data shorter than an IV it is 0, and the test avoids a subtraction that would wrap.
    size_t limit = data.size() >= 16 ? data.size() - 16 : 0;
    // Bytes between n and the limit are not checked, so the pad may be written there; from the
    // limit on nothing may change.
    for (size_t i = limit; i < out.size(); i++) ASSERT_EQ(out[i], 0xEE) << "wrote past len - 16";
  }
}

INSTANTIATE_TEST_SUITE_P(Crypt, AesPrefixed,
                         ::testing::Combine(::testing::ValuesIn(k_prefixed_cases),
                                            ::testing::Values(impl::table, impl::ni)),
                         [](const auto &i) {
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  impl_name(std::get<1>(i.param));
                         });

}  // namespace
