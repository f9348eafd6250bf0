/* file-rbm - the GIMP 2.10 file-load plug-in for RBM pictures (*.rbm), over librbm's stream
 * decoder.
 *
 * The file is read in pieces and decoded band by band straight into the layer's buffer, so that
 * the plug-in holds a few rows of the picture at a time: the picture itself is GIMP's. RBM has no
 * magic number, so GIMP offers this loader for files named *.rbm or of the MIME type image/x-rbm.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <glib/gstdio.h>
#include <libgimp/gimp.h>

#include "librbm.h"

#define LOAD_PROC "file-rbm-load"

/* Rows handed to GEGL at once: enough to keep the calls few, small beside any picture. */
#define BAND_ROWS 64

static void query(void);
static void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_STRING, "filename", "The name of the file to load"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };
  static const GimpParamDef load_return_vals[] = {
      {GIMP_PDB_IMAGE, "image", "Output image"},
  };
  gimp_install_procedure(LOAD_PROC, "Loads RBM images",
                         "Loads RBM images, the compressed 24-bit pictures of モスリナータ (*.rbm)",
                         "the rbmconv authors", "the rbmconv authors", "2026", "RBM image", NULL,
                         GIMP_PLUGIN, G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_return_vals),
                         load_args, load_return_vals);
  gimp_register_file_handler_mime(LOAD_PROC, "image/x-rbm");
  gimp_register_load_handler(LOAD_PROC, "rbm", "");
}

/* The pixels as the stream holds them: blue, green, red, one byte each. */
static const Babl* stream_format(void) {
  return babl_format_new(babl_model("R'G'B'"), babl_type("u8"), babl_component("B'"),
                         babl_component("G'"), babl_component("R'"), NULL);
}

typedef struct {
  FILE* file; /* NULL once the file is used up */
  guint8 piece[64 * 1024];
  size_t piece_size, piece_at;
  rbm_stream_decoder* decoder;
  guint8* band;
  gint32 image;
} Load;

static void load_free(Load* load) {
  if (load->file != NULL) fclose(load->file);
  rbm_stream_decoder_free(load->decoder);
  g_free(load->band);
}

/* Fills `out` (`size` bytes) with the next bytes of the picture: from the file while it lasts,
 * then what is left of the last copy and black. FALSE on a read error. */
static gboolean next_pixels(Load* load, guint8* out, size_t size) {
  while (size != 0) {
    size_t produced = 0;
    if (load->file != NULL && load->piece_at == load->piece_size) {
      load->piece_size = fread(load->piece, 1, sizeof load->piece, load->file);
      load->piece_at = 0;
      if (load->piece_size == 0) {
        if (ferror(load->file)) return FALSE;
        fclose(load->file);
        load->file = NULL;
      }
    }
    if (load->file != NULL) {
      size_t consumed = 0;
      rbm_stream_decoder_decode(load->decoder, load->piece + load->piece_at,
                                load->piece_size - load->piece_at, &consumed, out, size, &produced);
      load->piece_at += consumed;
    } else {
      rbm_stream_decoder_finish(load->decoder, out, size, &produced);
    }
    out += produced;
    size -= produced;
  }
  return TRUE;
}

static gint32 load_image(const gchar* filename, GError** error) {
  Load load = {.image = -1};
  guint8 header[RBM_HEADER_BYTES];
  guint32 width = 0, height = 0;

  load.file = g_fopen(filename, "rb");
  if (load.file == NULL) {
    g_set_error(error, G_FILE_ERROR, (gint)g_file_error_from_errno(errno),
                "Could not open '%s': %s", gimp_filename_to_utf8(filename), g_strerror(errno));
    return -1;
  }
  if (fread(header, 1, sizeof header, load.file) != sizeof header) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "'%s' is not an RBM picture: %s",
                gimp_filename_to_utf8(filename), rbm_status_text(RBM_ERROR_SHORT_HEADER));
    load_free(&load);
    return -1;
  }
  rbm_read_size(header, sizeof header, &width, &height);
  if (width == 0 || height == 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                "'%s' is an RBM picture without pixels (%u x %u)", gimp_filename_to_utf8(filename),
                width, height);
    load_free(&load);
    return -1;
  }

  /* GIMP holds every pixel of the picture, whatever the file can fill: a header may declare
   * 65535 x 65535 pixels (12.9 GB) in 10 bytes. */
  const rbm_status budget = rbm_check_budget(width, height, RBM_DEFAULT_MAX_PIXELS);
  if (budget != RBM_OK) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, "'%s' (%u x %u): %s",
                gimp_filename_to_utf8(filename), width, height, rbm_status_text(budget));
    load_free(&load);
    return -1;
  }

  const size_t row_bytes = (size_t)width * 3;
  load.decoder = rbm_stream_decoder_new(width, height);
  load.band = g_try_malloc(row_bytes * BAND_ROWS);
  if (load.decoder == NULL || load.band == NULL) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, "Not enough memory for '%s'",
                gimp_filename_to_utf8(filename));
    load_free(&load);
    return -1;
  }

  gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename));
  load.image = gimp_image_new((gint)width, (gint)height, GIMP_RGB);
  gimp_image_set_filename(load.image, filename);
  const gint32 layer =
      gimp_layer_new(load.image, "Background", (gint)width, (gint)height, GIMP_RGB_IMAGE, 100,
                     gimp_image_get_default_new_layer_mode(load.image));
  gimp_image_insert_layer(load.image, layer, -1, 0);
  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  const Babl* format = stream_format();

  /* The stream's rows come bottom row first: each band is filled from its last row up, and so
   * lies in the picture as it does in memory. */
  for (guint32 done = 0; done < height;) {
    const guint32 rows = MIN(BAND_ROWS, height - done);
    for (guint32 row = 0; row < rows; ++row) {
      if (!next_pixels(&load, load.band + (size_t)(rows - 1 - row) * row_bytes, row_bytes)) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_IO, "Could not read '%s'",
                    gimp_filename_to_utf8(filename));
        g_object_unref(buffer);
        gimp_image_delete(load.image);
        load_free(&load);
        return -1;
      }
    }
    done += rows;
    gegl_buffer_set(buffer, GEGL_RECTANGLE(0, (gint)(height - done), (gint)width, (gint)rows), 0,
                    format, load.band, (gint)row_bytes);
    gimp_progress_update((gdouble)done / height);
  }
  gimp_progress_update(1.0);
  g_object_unref(buffer);
  load_free(&load);
  return load.image;
}

static void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals) {
  static GimpParam values[2];
  GError* error = NULL;

  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  if (strcmp(name, LOAD_PROC) != 0 || nparams < 2) return;

  gegl_init(NULL, NULL);
  const gint32 image = load_image(param[1].data.d_string, &error);
  if (image == -1) {
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    /* GIMP shows the message, as "Opening ... failed: MESSAGE", or returns it to a script. */
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = error->message;
    return;
  }
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  *nreturn_vals = 2;
  values[1].type = GIMP_PDB_IMAGE;
  values[1].data.d_image = image;
}
