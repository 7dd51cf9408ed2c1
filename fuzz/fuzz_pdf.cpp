// Arbitrary bytes as a PDF through loading, image discovery, decoding and
// PNG encoding: every input must give a count or -1 with a message.
//
// Each input is opened from memory with quarrow_open_memory, with the
// password that follows the input's last "%%EOF" on its line (none when
// that line is empty, as in most files), and its listing is read and its
// first images encoded (in the RGBA mode, and in the native mode with a
// JPEG mode) and their pixels asked for, and the placements of
// every page read; one input in eight is
// also counted from a file with quarrow_count. Seeds of encrypted files carry their password there,
// so mutations reach the security handler with both right and wrong ones.
// Run with -dict=fuzz/pdf.dict for the tokens of PDF syntax.
#include <quarrow.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t k_password_max = 64;       // bytes of a password taken from the input
constexpr size_t k_pixels_max = 64u << 20;  // bytes of pixels asked of one image
constexpr int k_encoded_max = 4;            // images encoded per input
constexpr size_t k_file_every = 8;          // inputs of this size modulus also go through a file

// The text after the last "%%EOF" up to the next line end, into pw.
void password_of(const uint8_t *data, size_t size, char pw[k_password_max + 1]) {
  pw[0] = 0;
  size_t at = size;
  for (size_t i = size >= 5 ? size - 5 + 1 : 0; i-- > 0;)
    if (std::memcmp(data + i, "%%EOF", 5) == 0) {
      at = i + 5;
      break;
    }
  while (at < size && (data[at] == '\r' || data[at] == '\n')) at++;
  size_t n = 0;
  while (at + n < size && n < k_password_max && data[at + n] != '\r' && data[at + n] != '\n' &&
         data[at + n] != 0)
    n++;
  std::memcpy(pw, data + at, n);
  pw[n] = 0;
}

void through_file(const uint8_t *data, size_t size) {
  static std::string path;
  if (path.empty()) {
    const char *dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/quarrow-fuzz-" + std::to_string(getpid()) +
           ".pdf";
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  int n = quarrow_count(path.c_str());
  if (n < 0 && quarrow_last_error()[0] == '\0') std::abort();  // a failure must say why
  if (n >= 0 && quarrow_last_error()[0] != '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size % k_file_every == 0) through_file(data, size);
  char pw[k_password_max + 1];
  password_of(data, size, pw);
  quarrow_doc *d = quarrow_open_memory(data, size, pw[0] ? pw : nullptr);
  if (!d) {
    if (quarrow_last_error()[0] == '\0' || quarrow_last_error_code() == QUARROW_OK) std::abort();
    return 0;
  }
  if (quarrow_page_count(d) < 0) std::abort();
  int n = quarrow_image_count(d);
  if (n < 0) std::abort();
  int encoded = 0;
  for (int i = 0; i < n && encoded < k_encoded_max; i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    if (quarrow_image_get(d, i, &m) != 0) std::abort();
    if (!m.type[0]) continue;
    encoded++;
    unsigned char *out = nullptr;
    size_t len = 0;
    if (quarrow_image_encode(d, i, &out, &len) == 0)
      quarrow_free(out);
    else if (quarrow_last_error()[0] == '\0')
      std::abort();
    // The native PNG mode and a JPEG mode chosen by the input's size: a
    // file, or a failure with its reason.
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = 1;
    o.png_mode = QUARROW_PNG_NATIVE;
    o.jpeg = (int)(size % 3);
    if (quarrow_image_encode_with(d, i, &o, &out, &len) == 0)
      quarrow_free(out);
    else if (quarrow_last_error()[0] == '\0')
      std::abort();
    // The pixels call beside the encoder: a result, or a failure with its code.
    quarrow_pixels_info px = {};
    px.size = sizeof px;
    if (quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, nullptr, 0, &px) == 0) {
      if (px.bytes > k_pixels_max) continue;
      void *buf = std::malloc(px.bytes ? px.bytes : 1);
      if (buf && quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, buf, px.bytes, &px) != 0 &&
          quarrow_last_error_code() == QUARROW_OK)
        std::abort();
      std::free(buf);
    } else if (quarrow_last_error_code() == QUARROW_OK) {
      std::abort();
    }
  }
  // The placements of every page (the content read for its graphics state)
  // and of the first image: counts, or a failure with its code.
  quarrow_placement pl[4] = {};
  pl[0].size = sizeof pl[0];
  const int pages = quarrow_page_count(d);
  for (int p = 1; p <= pages; p++)
    if (quarrow_page_placements(d, p, pl, 4) < 0 && quarrow_last_error_code() == QUARROW_OK)
      std::abort();
  if (n > 0 && quarrow_image_placements(d, 0, pl, 4) < 0 && quarrow_last_error_code() == QUARROW_OK)
    std::abort();
  quarrow_close(d);
  return 0;
}
