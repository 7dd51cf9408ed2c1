// Arbitrary bytes as a content stream through the inline-image scanner: each
// record keeps the rules its header gives, and the list holds what the scan
// reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/inline_image.h"

namespace {

struct fuzz_state {
  int64_t len;
  int64_t last_next;
  int count;
  std::vector<pdf_inline_image> seen;  // dict_text pointers stale after the call
  std::vector<std::string> texts;      // so the texts are kept here
};

void check(bool ok) {
  if (!ok) std::abort();
}

// An answer that depends on the space, so that both paths are taken.
int fuzz_components(void *, const uint8_t *cs, size_t n) {
  check(n > 0);
  return (int)((n + cs[0]) % 6);
}

int fuzz_visit(void *user, const pdf_inline_image *img) {
  fuzz_state *s = (fuzz_state *)user;
  check(img->index == s->count++);
  check(img->dict_begin >= s->last_next && img->dict_end >= img->dict_begin + 2);
  check(img->dict_end <= s->len && img->next > img->dict_begin && img->next <= s->len);
  check(img->data_begin >= -1 && img->data_begin <= s->len);
  if (img->data_end >= 0) {
    check(img->data_begin >= img->dict_end && img->data_begin <= img->data_end);
    check(img->data_end <= img->next && img->end_by != pdf_inline_end_none);
  } else {
    check(img->data_end == -1 && img->end_by == pdf_inline_end_none);
  }
  bool text = img->status == pdf_inline_ok || img->status == pdf_inline_no_end;
  check((img->dict_text != nullptr) == text);
  if (text) check(img->dict_len >= 5 && img->dict_text[img->dict_len] == '\0');
  s->last_next = img->next;
  s->seen.push_back(*img);
  s->texts.emplace_back(img->dict_text ? img->dict_text : "", img->dict_len);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_state s = {(int64_t)size, 0, 0, {}, {}};
  pdf_inline_calls calls = {fuzz_components, fuzz_visit, &s};
  int n = pdf_inline_scan(data, (int64_t)size, &calls);
  if (n < 0) return 0;  // memory ran out
  check(n == s.count);
  pdf_inline_list list;
  int m = pdf_inline_collect(data, (int64_t)size, fuzz_components, nullptr, &list);
  if (m >= 0) {
    check(m == n && list.count == n);
    for (int i = 0; i < n; i++) {
      const pdf_inline_image &a = list.items[i], &b = s.seen[(size_t)i];
      check(a.status == b.status && a.end_by == b.end_by && a.next == b.next);
      check(a.data_begin == b.data_begin && a.data_end == b.data_end);
      check((a.dict_text != nullptr) == (b.dict_text != nullptr));
      check(!a.dict_text || s.texts[(size_t)i] == std::string(a.dict_text, a.dict_len));
    }
  }
  pdf_inline_list_free(&list);
  return 0;
}
