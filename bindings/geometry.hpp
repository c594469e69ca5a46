#pragma once

// GeometryCommon: per-vertex arrays that Python supplies, checked once and then
// shared with Python (never copied), with their raw data addresses for code that
// works on the vertex data in place.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common.hpp"

#include <cstdint>
#include <memory>
#include <ostream>

namespace talvikpy {

namespace py = pybind11;

class GeometryCommon {
 public:
  using FloatArray = py::array_t<float, py::array::c_style>;
  using BoolArray = py::array_t<bool, py::array::c_style>;

  // Empty arrays, null data addresses, no vertex.
  GeometryCommon();

  // Checks the five arrays in a fixed order and throws std::runtime_error with the
  // first failed check's message; nothing is kept unless every check passes.
  GeometryCommon(FloatArray positions, FloatArray normals, FloatArray texcoords, FloatArray colors,
                 BoolArray orient);

  // Converts the five entries of a dictionary (orient first, positions last) and
  // validates them; arrays of the right type and order are shared, not copied.
  static std::unique_ptr<GeometryCommon> fromDict(py::dict const& ebds);

  // Shares the other record's arrays and takes their data addresses again.
  GeometryCommon(GeometryCommon const& other);

  // The data addresses are only valid together with the references that own
  // them, so a record is never moved or overwritten.
  GeometryCommon(GeometryCommon&&) = delete;
  GeometryCommon& operator=(GeometryCommon const&) = delete;
  GeometryCommon& operator=(GeometryCommon&&) = delete;
  ~GeometryCommon() = default;

  std::uint64_t vertex_count() const { return vertexCount_; }
  bool simd_aligned_16() const { return simdAligned16_; }
  bool simd_aligned_32() const { return simdAligned32_; }

  FloatArray const& positions() const { return positions_; }
  FloatArray const& normals() const { return normals_; }
  FloatArray const& texcoords() const { return texcoords_; }
  FloatArray const& colors() const { return colors_; }
  BoolArray const& orient() const { return orient_; }

  float* positionsData() const { return positionsData_; }
  float* normalsData() const { return normalsData_; }
  float* texcoordsData() const { return texcoordsData_; }
  float* colorsData() const { return colorsData_; }
  bool* orientData() const { return orientData_; }

  friend std::ostream& operator<<(std::ostream& os, GeometryCommon const& g);

 private:
  // Takes the data addresses from buffer views of the five arrays (no write
  // access asked); returns false when any view is read-only.
  bool takeDataAddresses();

  // The five references own the data that the addresses below point into.
  FloatArray positions_;
  FloatArray normals_;
  FloatArray texcoords_;
  FloatArray colors_;
  BoolArray orient_;
  float* positionsData_ = nullptr;
  float* normalsData_ = nullptr;
  float* texcoordsData_ = nullptr;
  float* colorsData_ = nullptr;
  bool* orientData_ = nullptr;
  std::uint64_t vertexCount_ = 0;
  bool simdAligned16_ = false;
  bool simdAligned32_ = false;
};

}  // namespace talvikpy

TALVIKPY_CHECKED_CLASS(talvikpy::GeometryCommon)
