/* A C program over librbm, built as C99 with every warning: the header is plain C, and a C program
 * links the shared library. Decodes a 2 x 1 picture: a literal pixel, then a copy of it. */
#include <librbm.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  static const uint8_t file[] = {0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0x40, 0x10, 0x20, 0x30, 0x00, 0x00};
  uint32_t width = 0, height = 0;
  uint8_t rgb[6] = {0};
  static const uint8_t expected[6] = {0x30, 0x20, 0x10, 0x30, 0x20, 0x10};
  rbm_status status = rbm_read_size(file, sizeof file, &width, &height);
  if (status == RBM_OK) status = rbm_check_budget(width, height, RBM_DEFAULT_MAX_PIXELS);
  if (status == RBM_OK) {
    status = rbm_decode(file, sizeof file, RBM_RGB_TOP_DOWN, rgb, 6, sizeof rgb);
  }
  if (status != RBM_OK || width != 2 || height != 1 || memcmp(rgb, expected, 6) != 0) {
    fprintf(stderr, "librbm %s: %s, %ux%u\n", rbm_version(), rbm_status_text(status),
            (unsigned)width, (unsigned)height);
    return 1;
  }
  printf("librbm %s\n", rbm_version());
  return 0;
}
