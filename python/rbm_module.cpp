// rbm._rbm: librbm's C API for Python, and the project's PNG and BMP writers. The Python package
// around it (rbm/) adds what needs no C++: rbm.open, the Picture tuple, the Pillow plugin and the
// batch converter.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "librbm.h"
#include "rbm/bmp.h"
#include "rbm/budget.h"
#include "rbm/png.h"

namespace py = pybind11;

namespace {

// The bytes of any object with the buffer protocol (bytes, bytearray, memoryview, mmap, numpy
// arrays), held for as long as this lives, so that they may be read without the GIL.
class InputBytes {
 public:
  explicit InputBytes(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~InputBytes() { PyBuffer_Release(&view_); }
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// rbm.Error, the one exception for bytes that cannot become what was asked.
class ErrorType {
 public:
  explicit ErrorType(py::handle type) : type_(type) {}

  [[noreturn]] void Raise(const std::string& reason) const {
    PyErr_SetString(type_.ptr(), reason.c_str());
    throw py::error_already_set();
  }

 private:
  py::handle type_;  // kept alive by the module, which the functions never outlive
};

std::string PixelsText(rbm::ImageSize size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

rbm::ImageSize ReadSize(const InputBytes& file, const ErrorType& error) {
  rbm::ImageSize size;
  const rbm_status status = rbm_read_size(file.data(), file.size(), &size.width, &size.height);
  if (status != RBM_OK) error.Raise(rbm_status_text(status));
  return size;
}

// The header's size, once the picture is known to fit the budget of max_pixels (None: any size).
// Every function here holds the whole picture in memory, its black rest too.
rbm::ImageSize AdmittedSize(const InputBytes& file, const std::optional<std::uint64_t>& max_pixels,
                            const ErrorType& error) {
  const rbm::ImageSize size = ReadSize(file, error);
  if (max_pixels && !rbm::FitsBudget(size, rbm::RbmStream({file.data(), file.size()}).size(),
                                     rbm::BlackRest::kHeld, *max_pixels)) {
    error.Raise(std::string(rbm::kTooLargeForBudget) + " (" + PixelsText(size) +
                " pixels; max_pixels is " + std::to_string(*max_pixels) + ")");
  }
  // A 32-bit Python cannot hold every picture a header may declare.
  if (rbm::ImageBytes(size) > static_cast<std::uint64_t>(std::numeric_limits<Py_ssize_t>::max())) {
    error.Raise("too large to hold in memory (" + PixelsText(size) + " pixels)");
  }
  return size;
}

// A bytes object of `size` bytes, to be filled in place: it is nobody else's until it is returned.
py::bytes UnfilledBytes(std::size_t size) {
  auto bytes = py::reinterpret_steal<py::bytes>(
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!bytes) throw py::error_already_set();
  return bytes;
}

std::uint8_t* BytesData(const py::bytes& bytes) {
  return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.ptr()));
}

// librbm answers only for a fault of this code here: every argument was checked above.
void Decode(const InputBytes& file, rbm_layout layout, std::uint8_t* out, std::size_t row_bytes,
            std::size_t image_bytes) {
  const rbm_status status =
      rbm_decode(file.data(), file.size(), layout, out, row_bytes, image_bytes);
  if (status != RBM_OK) throw std::logic_error(rbm_status_text(status));
}

py::tuple DecodeToRgb(const py::object& data, const std::optional<std::uint64_t>& max_pixels,
                      const ErrorType& error) {
  const InputBytes file(data);
  const rbm::ImageSize size = AdmittedSize(file, max_pixels, error);
  const std::size_t row_bytes = std::size_t{size.width} * rbm::kBytesPerPixel;
  const std::size_t image_bytes = row_bytes * size.height;
  py::bytes pixels = UnfilledBytes(image_bytes);
  {
    const py::gil_scoped_release unlocked;
    Decode(file, RBM_RGB_TOP_DOWN, BytesData(pixels), row_bytes, image_bytes);
  }
  return py::make_tuple(size.width, size.height, pixels);
}

py::bytes ToPng(const py::object& data, int level, const std::optional<std::uint64_t>& max_pixels,
                const ErrorType& error) {
  if (level < rbm::kFastestPngLevel || level > rbm::kSmallestPngLevel) {
    error.Raise("PNG level " + std::to_string(level) + " is not one of " +
                std::to_string(rbm::kFastestPngLevel) + " to " +
                std::to_string(rbm::kSmallestPngLevel));
  }
  const InputBytes file(data);
  const rbm::ImageSize size = AdmittedSize(file, max_pixels, error);
  if (size.width == 0 || size.height == 0) {
    error.Raise("has no pixels (" + PixelsText(size) + "); a PNG file needs at least one");
  }
  const std::size_t row_bytes = std::size_t{size.width} * rbm::kBytesPerPixel;
  const std::size_t image_bytes = row_bytes * size.height;
  std::vector<std::uint8_t> png;
  try {
    const py::gil_scoped_release unlocked;
    // Not zeroed first: the decoder writes every byte.
    const auto image = std::make_unique_for_overwrite<std::uint8_t[]>(image_bytes);
    Decode(file, RBM_BGR_BOTTOM_UP, image.get(), row_bytes, image_bytes);
    rbm::WritePng({size.width, size.height, {image.get(), image_bytes}}, {.level = level},
                  [&](std::span<const std::uint8_t> bytes) {
                    png.insert(png.end(), bytes.begin(), bytes.end());
                  });
  } catch (const std::bad_alloc&) {
    error.Raise("out of memory for " + PixelsText(size) + " pixels and their PNG file");
  }
  return {reinterpret_cast<const char*>(png.data()), png.size()};
}

py::bytes ToBmp(const py::object& data, const std::optional<std::uint64_t>& max_pixels,
                const ErrorType& error) {
  const InputBytes file(data);
  const rbm::ImageSize size = AdmittedSize(file, max_pixels, error);
  const std::optional<rbm::BmpLayout> layout = rbm::PlanBmp(size);
  if (!layout) error.Raise("too large for a BMP file (" + PixelsText(size) + " pixels)");
  py::bytes bmp = UnfilledBytes(layout->file_bytes);
  std::uint8_t* out = BytesData(bmp);
  const auto headers = rbm::BmpHeaders(*layout);
  std::copy(headers.begin(), headers.end(), out);
  if (layout->pixel_bytes != 0) {
    const py::gil_scoped_release unlocked;
    // Rows decoded back to back, then spread to their padded places.
    const std::span<std::uint8_t> pixels(out + rbm::kBmpHeaderBytes, layout->pixel_bytes);
    Decode(file, RBM_BGR_BOTTOM_UP, pixels.data(), layout->row_bytes,
           std::size_t{layout->row_bytes} * size.height);
    rbm::PadRowsInPlace(pixels, *layout);
  }
  return bmp;
}

}  // namespace

PYBIND11_MODULE(_rbm, module) {
  module.doc() = "librbm and the PNG and BMP writers for Python: use the package rbm";
  const py::handle error_type = PyErr_NewExceptionWithDoc(
      "rbm.Error", "The bytes cannot become what was asked: the reason is the message.",
      PyExc_ValueError, nullptr);
  if (!error_type) throw py::error_already_set();
  module.add_object("Error", error_type);
  error_type.dec_ref();  // the module holds it now
  const ErrorType error(error_type);

  module.attr("DEFAULT_MAX_PIXELS") = rbm::kDefaultMaxPixels;
  module.attr("DEFAULT_PNG_LEVEL") = rbm::kDefaultPngLevel;

  module.def(
      "version", [] { return std::string(rbm_version()); }, "librbm's version");

  module.def(
      "read_size",
      [error](const py::object& data) {
        const rbm::ImageSize size = ReadSize(InputBytes(data), error);
        return py::make_tuple(size.width, size.height);
      },
      py::arg("data"), "(width, height) from the 10-byte header at the start of `data`.");

  module.def(
      "decode",
      [error](const py::object& data, std::optional<std::uint64_t> max_pixels) {
        return DecodeToRgb(data, max_pixels, error);
      },
      py::arg("data"), py::kw_only(), py::arg("max_pixels") = rbm::kDefaultMaxPixels,
      "(width, height, pixels) of the RBM file in `data`: pixels as RGB bytes, top row first.");

  module.def(
      "to_png",
      [error](const py::object& data, int level, std::optional<std::uint64_t> max_pixels) {
        return ToPng(data, level, max_pixels, error);
      },
      py::arg("data"), py::arg("level") = rbm::kDefaultPngLevel, py::kw_only(),
      py::arg("max_pixels") = rbm::kDefaultMaxPixels, "The PNG file of the RBM file in `data`.");

  module.def(
      "to_bmp",
      [error](const py::object& data, std::optional<std::uint64_t> max_pixels) {
        return ToBmp(data, max_pixels, error);
      },
      py::arg("data"), py::kw_only(), py::arg("max_pixels") = rbm::kDefaultMaxPixels,
      "The 24-bit BMP file of the RBM file in `data`.");
}
