// api/output: directory creation and image files. A file that cannot be
// written in full is removed, so a failed call leaves only whole files.
#include "api/output.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "api/error.h"

static constexpr size_t k_name_max = 2048;  // one image file name

static bool is_sep(char c) { return c == '/' || c == '\\'; }

int out_mkdir_p(const char *path) {
  if (!path || !*path) return -1;
  size_t n = strlen(path);
  if (n >= k_out_dir_max) return -1;  // would not fit: never cut a path short
  char tmp[k_out_dir_max];
  memcpy(tmp, path, n + 1);
  if (is_sep(tmp[n - 1])) tmp[--n] = 0;
  for (size_t i = 1; i < n; i++) {
    if (!is_sep(tmp[i])) continue;
    char c = tmp[i];
    tmp[i] = 0;
    mkdir(tmp, 0755);  // parents; a failure shows in the last step
    tmp[i] = c;
  }
  if (mkdir(tmp, 0755) == 0) return 0;
  struct stat st;
  if (stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return -1;  // missing, or an entry that is not a directory
}

void out_prefix(const char *output_dir, char prefix[k_out_dir_max]) {
  snprintf(prefix, k_out_dir_max, "%s", output_dir);
  size_t n = strlen(prefix);
  while (n > 0 && is_sep(prefix[n - 1])) prefix[--n] = 0;
}

int out_write_image(const char *prefix, int32_t n, const char *ext, const uint8_t *data,
                    uint64_t len) {
  char name[k_name_max];
  snprintf(name, sizeof name, "%s/image_%03d.%s", prefix, (int)n, ext);
  FILE *f = fopen(name, "wb");
  if (!f) {
    api_set_error("Failed to write image file: %s", name);
    return 0;
  }
  setvbuf(f, nullptr, _IONBF, 0);  // one write from the record's bytes, no stdio copy
  size_t w = fwrite(data, 1, (size_t)len, f);
  int closed = fclose(f);
  if (w != len || closed != 0) {
    remove(name);
    api_set_error("Failed to write image file: %s", name);
    return 0;
  }
  return 1;
}
