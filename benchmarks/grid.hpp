#pragma once

// The n x n x n grid of hexahedra shared by both libraries: 48 darts per hexahedron,
// numbered hex * 48 + local, so that a dart id means the same dart in every library.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace bench {

inline constexpr std::uint32_t DARTS_PER_HEX = 48;

// Local dart of a hexahedron: face f = 2 * axis + side, corner and other end of its edge.
// Corners are numbered x | y << 1 | z << 2.
struct LocalDart {
  int face, corner, other;
};

struct HexTables {
  std::array<LocalDart, DARTS_PER_HEX> darts{};
  std::array<std::array<int, DARTS_PER_HEX>, 3> alpha{};  // alpha0..alpha2 inside a hexahedron
  std::array<int, DARTS_PER_HEX> across{};                // alpha3 partner in the +axis neighbour, or -1

  HexTables() {
    for (int f = 0; f < 6; ++f) {
      int const a = f / 2, s = f % 2, b = (a + 1) % 3, c = (a + 2) % 3;
      int cyc[4];
      int const uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int p = 0; p < 4; ++p) cyc[p] = (s << a) | (uv[p][0] << b) | (uv[p][1] << c);
      for (int p = 0; p < 4; ++p) {
        darts[f * 8 + 2 * p] = {f, cyc[p], cyc[(p + 1) % 4]};
        darts[f * 8 + 2 * p + 1] = {f, cyc[(p + 1) % 4], cyc[p]};
      }
      for (int p = 0; p < 4; ++p) {
        alpha[0][f * 8 + 2 * p] = f * 8 + 2 * p + 1;
        alpha[0][f * 8 + 2 * p + 1] = f * 8 + 2 * p;
        alpha[1][f * 8 + 2 * p + 1] = f * 8 + (2 * p + 2) % 8;
        alpha[1][f * 8 + (2 * p + 2) % 8] = f * 8 + 2 * p + 1;
      }
    }
    for (std::uint32_t d = 0; d < DARTS_PER_HEX; ++d) {
      auto const& x = darts[d];
      across[d] = -1;
      for (std::uint32_t e = 0; e < DARTS_PER_HEX; ++e) {
        auto const& y = darts[e];
        if (y.face != x.face && y.corner == x.corner && y.other == x.other) alpha[2][d] = static_cast<int>(e);
        int const ax = x.face / 2;
        if (x.face % 2 == 1 && y.face == 2 * ax && y.corner == (x.corner ^ (1 << ax)) &&
            y.other == (x.other ^ (1 << ax)))
          across[d] = static_cast<int>(e);
      }
    }
  }
};

inline HexTables const& tables() {
  static HexTables const t;
  return t;
}

// Every link of the grid once, as (dimension, a, b) with global dart ids.
struct Link {
  std::uint32_t dim, a, b;
};

inline std::vector<Link> gridLinks(std::uint32_t n) {
  auto const& t = tables();
  std::vector<Link> links;
  links.reserve(static_cast<std::size_t>(n) * n * n * DARTS_PER_HEX * 2);
  for (std::uint32_t k = 0; k < n; ++k)
    for (std::uint32_t j = 0; j < n; ++j)
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t const h = (k * n + j) * n + i;
        std::uint32_t const base = h * DARTS_PER_HEX;
        std::uint32_t const steps[3] = {1, n, n * n};
        std::uint32_t const coord[3] = {i, j, k};
        for (std::uint32_t d = 0; d < DARTS_PER_HEX; ++d) {
          for (std::uint32_t dim = 0; dim < 3; ++dim) {
            auto const e = static_cast<std::uint32_t>(t.alpha[dim][d]);
            if (d < e) links.push_back({dim, base + d, base + e});
          }
          if (t.across[d] >= 0) {
            int const ax = t.darts[d].face / 2;
            if (coord[ax] + 1 < n)
              links.push_back({3, base + d, (h + steps[ax]) * DARTS_PER_HEX + static_cast<std::uint32_t>(t.across[d])});
          }
        }
      }
  return links;
}

// Position of the vertex of a dart.
inline std::array<double, 3> dartPosition(std::uint32_t n, std::uint32_t dart) {
  std::uint32_t const h = dart / DARTS_PER_HEX;
  int const c = tables().darts[dart % DARTS_PER_HEX].corner;
  std::uint32_t const i = h % n, j = (h / n) % n, k = h / (n * n);
  return {double(i + (c & 1)), double(j + ((c >> 1) & 1)), double(k + ((c >> 2) & 1))};
}

struct Counts {
  std::uint64_t vertices, edges, faces, volumes;
  friend bool operator==(Counts const&, Counts const&) = default;
};

inline Counts closedForms(std::uint64_t n) {
  return {(n + 1) * (n + 1) * (n + 1), 3 * n * (n + 1) * (n + 1), 3 * n * n * (n + 1), n * n * n};
}

// After one vertex inserted in every face: each face of degree 4 becomes 4 triangles.
inline Counts afterFaceVertices(std::uint64_t n) {
  Counts c = closedForms(n);
  return {c.vertices + c.faces, c.edges + 4 * c.faces, 4 * c.faces, c.volumes};
}

}  // namespace bench
