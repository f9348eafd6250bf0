// rbm._rbm: librbm's C API for Python. The Python package around it (rbm/) adds what needs no
// C++: rbm.open, the Picture tuple and the Pillow plugin.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "librbm.h"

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

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Size ReadSize(const InputBytes& file, py::handle error) {
  Size size;
  const rbm_status status = rbm_read_size(file.data(), file.size(), &size.width, &size.height);
  if (status != RBM_OK) {
    PyErr_SetString(error.ptr(), rbm_status_text(status));
    throw py::error_already_set();
  }
  return size;
}

}  // namespace

PYBIND11_MODULE(_rbm, module) {
  module.doc() = "librbm for Python: use the package rbm";
  // Kept alive by the module, which the functions below never outlive.
  const py::handle error = PyErr_NewExceptionWithDoc(
      "rbm.Error", "The bytes are not an RBM picture: shorter than its 10-byte header.",
      PyExc_ValueError, nullptr);
  if (!error) throw py::error_already_set();
  module.add_object("Error", error);
  error.dec_ref();  // the module holds it now

  module.def(
      "version", [] { return std::string(rbm_version()); }, "librbm's version");

  module.def(
      "read_size",
      [error](const py::object& data) {
        const Size size = ReadSize(InputBytes(data), error);
        return py::make_tuple(size.width, size.height);
      },
      py::arg("data"), "(width, height) from the 10-byte header at the start of `data`.");

  module.def(
      "decode",
      [error](const py::object& data) {
        const InputBytes file(data);
        const Size size = ReadSize(file, error);
        const std::size_t row_bytes = std::size_t{size.width} * 3;
        const std::size_t image_bytes = row_bytes * size.height;
        // Filled in place: the bytes object is nobody else's until it is returned.
        py::object pixels = py::reinterpret_steal<py::object>(
            PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(image_bytes)));
        if (!pixels) throw py::error_already_set();
        auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(pixels.ptr()));
        rbm_status status;
        {
          const py::gil_scoped_release unlocked;
          status =
              rbm_decode(file.data(), file.size(), RBM_RGB_TOP_DOWN, out, row_bytes, image_bytes);
        }
        if (status != RBM_OK) throw std::runtime_error(rbm_status_text(status));
        return py::make_tuple(size.width, size.height, pixels);
      },
      py::arg("data"),
      "(width, height, pixels) of the RBM file in `data`: pixels as RGB bytes, top row first.");
}
