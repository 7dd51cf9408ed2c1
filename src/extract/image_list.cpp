// image_list: the records of found images and where they go.
//
// A list in sink mode hands each record on at once and keeps only the
// count, so that the writing operations hold one image's bytes at a time;
// in metadata mode it keeps the records without their bytes. The array
// doubles from 16 records up to 2^30.
#include "extract/image_list.h"

#include <cstdlib>
#include <cstring>

#include "codec/grow.h"

static constexpr int32_t k_list_first_cap = 16;  // first allocation
static constexpr int32_t k_list_max = 1 << 30;   // records in one list (capacity doubles to it)

void ex_list_push(image_list *list, const extracted_image *rec) {
  if (list->write_failed || list->count >= k_list_max) {
    free(rec->owned);
    return;
  }
  if (list->sink) {
    if (list->sink(list->sink_user, list->count + 1, rec))
      list->count++;
    else
      list->write_failed = 1;
    free(rec->owned);
    return;
  }
  if (!codec_grow_array(&list->items, &list->capacity, (size_t)list->count + 1, k_list_first_cap)) {
    free(rec->owned);  // the record is dropped; the list stays as it was
    return;
  }
  extracted_image *it = &list->items[list->count++];
  *it = *rec;
  if (list->meta_only) {
    free(it->owned);
    it->owned = nullptr;
    it->data = nullptr;
  }
}

void image_list_free(image_list *list) {
  for (int32_t i = 0; list->items && i < list->count; i++) free(list->items[i].owned);
  free(list->items);  // a writing list has counted its files without keeping them
  list->items = nullptr;
  list->count = list->capacity = 0;
}

void ex_record_set(extracted_image *rec, const char *type, int64_t obj_num, int32_t page,
                   int32_t width, int32_t height, const uint8_t *data, uint64_t len,
                   uint8_t *owned) {
  rec->page = page;
  rec->obj_num = obj_num;
  rec->width = width;
  rec->height = height;
  memset(rec->type, 0, sizeof rec->type);
  strncpy(rec->type, type, sizeof rec->type - 1);
  rec->size = len;
  rec->data = data;
  rec->data_len = len;
  rec->owned = owned;
}
