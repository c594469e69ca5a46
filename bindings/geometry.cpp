// GeometryCommon: the NumPy geometry record and its Python class.
#include "geometry.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "registration.hpp"

namespace talvikpy {
namespace {

using GeometryClass = py::class_<GeometryCommon>;

// A native float32, C-ordered array of shape (n, extent).
bool isFloatRows(GeometryCommon::FloatArray const& a, py::ssize_t extent) {
  // A null reference fails before any array call. check_ tests the dtype and C order, and the row
  // count n may be zero; only the column count must equal `extent`.
  return a && GeometryCommon::FloatArray::check_(a) && a.ndim() == 2 && a.shape(1) == extent;
}

// A bool, C-ordered array of shape (n,).
bool isBoolVector(GeometryCommon::BoolArray const& a) {
  // Only the rank is tested here; the constructor compares the length against the positions' row
  // count.
  return a && GeometryCommon::BoolArray::check_(a) && a.ndim() == 1;
}

std::string text(GeometryCommon const& g) { return textOf(g); }

}  // namespace

// Each member is a one-dimensional array of length zero, so this record would fail the (n, 3)
// shape checks of the checking constructor. Its data addresses are never taken and stay null.
GeometryCommon::GeometryCommon()
    : positions_(0), normals_(0), texcoords_(0), colors_(0), orient_(0) {}

GeometryCommon::GeometryCommon(FloatArray positions, FloatArray normals, FloatArray texcoords,
                               FloatArray colors, BoolArray orient)
    : positions_(std::move(positions)), normals_(std::move(normals)),
      texcoords_(std::move(texcoords)), colors_(std::move(colors)), orient_(std::move(orient)) {
  if (!isFloatRows(positions_, 3))
    throw std::runtime_error("Positions array must be of shape (n, 3) and dtype float32");
  if (!isFloatRows(normals_, 3))
    throw std::runtime_error("Normals array must be of shape (n, 3) and dtype float32");
  if (!isFloatRows(texcoords_, 2))
    throw std::runtime_error("Texcoords array must be of shape (n, 2) and dtype float32");
  if (!isFloatRows(colors_, 4))
    throw std::runtime_error("Colors array must be of shape (n, 4) and dtype float32");
  if (!isBoolVector(orient_))
    throw std::runtime_error("Orient array must be of shape (n,) and dtype bool");
  // The row count of positions is the reference n. A zero-vertex record is accepted as long as
  // every array agrees on zero.
  const py::ssize_t n = positions_.shape(0);
  if (normals_.shape(0) != n || texcoords_.shape(0) != n || colors_.shape(0) != n ||
      orient_.shape(0) != n)
    throw std::runtime_error("All geometry arrays must share the same vertex count n");
  // Other code writes the vertex data in place through these addresses.
  if (!takeDataAddresses())
    throw std::runtime_error(
        "All geometry arrays must be writable for bidirectional C++/Python updates");
  // This is stored only after every shape, dtype and writability check has passed, so a record
  // never counts vertices it failed to validate.
  vertexCount_ = static_cast<std::uint64_t>(n);
  // OR-ing the four float addresses keeps any low bit that is set in at least one of them. For
  // example, 0x1000 | 0x1010 = 0x1010: `& 0xF` is 0, so the record is 16-aligned, but `& 0x1F` is
  // 0x10, so it is not 32-aligned. The orient array is not part of this test.
  const auto bits = reinterpret_cast<std::uintptr_t>(positionsData_) |
                    reinterpret_cast<std::uintptr_t>(normalsData_) |
                    reinterpret_cast<std::uintptr_t>(texcoordsData_) |
                    reinterpret_cast<std::uintptr_t>(colorsData_);
  simdAligned16_ = (bits & 0xFu) == 0;
  simdAligned32_ = (bits & 0x1Fu) == 0;
}

GeometryCommon::GeometryCommon(GeometryCommon const& other)
    : positions_(other.positions_), normals_(other.normals_), texcoords_(other.texcoords_),
      colors_(other.colors_), orient_(other.orient_), vertexCount_(other.vertexCount_),
      simdAligned16_(other.simdAligned16_), simdAligned32_(other.simdAligned32_) {
  // The result is not checked here; the copy only re-reads the addresses through its own
  // references to the shared arrays.
  takeDataAddresses();
}

bool GeometryCommon::takeDataAddresses() {
  // All five views are requested before anything is stored; a failing request
  // throws the Python error it set, and the views are released on every path.
  std::array<py::buffer_info, 5> views{positions_.request(false), normals_.request(false),
                                       texcoords_.request(false), colors_.request(false),
                                       orient_.request(false)};
  // Returning here stores nothing, so the pointers keep their earlier values, which are null when
  // called from the checking constructor.
  for (auto const& v : views)
    if (v.readonly) return false;
  // The views are released when this function returns, but the pointers stay usable because the
  // member references keep the arrays' memory alive.
  positionsData_ = static_cast<float*>(views[0].ptr);
  normalsData_ = static_cast<float*>(views[1].ptr);
  texcoordsData_ = static_cast<float*>(views[2].ptr);
  colorsData_ = static_cast<float*>(views[3].ptr);
  orientData_ = static_cast<bool*>(views[4].ptr);
  return true;
}

std::unique_ptr<GeometryCommon> GeometryCommon::fromDict(py::dict const& ebds) {
  // The lookups run in this order, so a missing key is reported in it too.
  BoolArray orient(ebds["orient"]);
  FloatArray colors(ebds["colors"]);
  FloatArray texcoords(ebds["texcoords"]);
  FloatArray normals(ebds["normals"]);
  FloatArray positions(ebds["positions"]);
  // The checking constructor validates the converted arrays, and any failure throws before a
  // record is returned.
  return std::make_unique<GeometryCommon>(std::move(positions), std::move(normals),
                                          std::move(texcoords), std::move(colors),
                                          std::move(orient));
}

std::ostream& operator<<(std::ostream& os, GeometryCommon const& g) {
  // std::boolalpha stays set on `os` after this returns.
  return os << std::boolalpha << "GeometryCommon(vertex_count=" << g.vertexCount_
            << ", simd_aligned_16=" << g.simdAligned16_ << ", simd_aligned_32=" << g.simdAligned32_
            << ')';
}

void declareGeometryCommon(py::module_& m) {
  // This only creates the class and its docstring; bindGeometryCommon later fetches the class by
  // name and adds the members.
  GeometryClass(m, "GeometryCommon",
                "A class representing common geometry data for a GMap3D - contains user-defined "
                "embeddings for position, normal, color, texture coordinates, and orientation");
}

void bindGeometryCommon(py::module_& m) {
  auto cls = classOf<GeometryClass>(m, "GeometryCommon");
  // pybind11 tries these constructors in definition order: no argument, another GeometryCommon,
  // then a dictionary.
  cls.def(py::init([] { return std::make_unique<GeometryCommon>(); }),
          "creates an empty GeometryCommon object")
      .def(py::init([](GeometryCommon const& geometry) {
             return std::make_unique<GeometryCommon>(geometry);
           }),
           py::arg("geometry"), "creates a copy of a GeometryCommon object")
      .def(py::init(&GeometryCommon::fromDict), py::arg("ebds"),
           "creates a GeometryCommon object from a dictionary of embeddings: { 'position': "
           "[[x1,y1,z1], [x2,y2,z2]], 'normal': [[nx1,ny1,nz1], [nx2,ny2,nz2]], 'color': "
           "[[r1,g1,b1, a1], [r2,g2,b2, a2]], 'texcoord': [[u1, v1], [u2, v2]], 'orient': "
           "[orient1, orient2] }")
      .def("__str__", &text,
           "returns a string representation of the GeometryCommon")
      .def("__repr__", &text,
           "returns a string representation of the GeometryCommon");
}

}  // namespace talvikpy
