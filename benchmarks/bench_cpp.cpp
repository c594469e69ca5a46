// Side-by-side timings of talvik::IGMap and CGAL::Generalized_map<3> on the hexahedra grid.
// Prints one JSON object per measurement; benchmarks/report.py turns them into the table.
//
//   bench_cpp run 16 32 48       every workload at the given sizes
//   bench_cpp mem talvik|cgal N  peak memory of building one grid, in a process of its own

#include <CGAL/Generalized_map.h>
#include <CGAL/Linear_cell_complex_for_generalized_map.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "grid.hpp"
#include "talvik/talvik.hpp"
#include "tests/cpp/counted_ref.hpp"

namespace {

// The module stores one counted Python object pointer per slot: a counted pointer keeps the
// record the same size without Python.
using Value = talvik::test::CountedRef;
using Clock = std::chrono::steady_clock;
using TModeler = talvik::Modeler3D<Value>;
using TGMap = TModeler::GMap;

// The position rule stores its points as the module does: one counted object (a Python
// dictionary holding the point) per value, made on first use, and shared where an expression
// hands on the object it read.
using Obj = talvik::test::CountedObj;
constexpr std::size_t VERTEX_SLOT = 14;  // orbit <1 2 3>

using CMap = CGAL::Generalized_map<3>;
using CLcc = CGAL::Linear_cell_complex_for_generalized_map<3, 3>;

template <class M>
std::shared_ptr<M> makeModeler() {
  using V = typename M::value_type;
  return M::create("bench", "bench", M::descriptorsFrom([] { return V{}; }));
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

template <class F>
double timeOnce(F&& f) {
  auto const a = Clock::now();
  f();
  return seconds(a, Clock::now());
}

// Runs ours and the peer alternately `reps` times and keeps the best of each.
template <class A, class B>
std::pair<double, double> sideBySide(int reps, A&& ours, B&& peer) {
  double ta = 1e300, tb = 1e300;
  for (int r = 0; r < reps; ++r) {
    ta = std::min(ta, timeOnce(ours));
    tb = std::min(tb, timeOnce(peer));
  }
  return {ta, tb};
}

std::string countsText(bench::Counts const& c) {
  std::ostringstream os;
  os << c.vertices << '/' << c.edges << '/' << c.faces << '/' << c.volumes;
  return os.str();
}

// The sides the rule workloads run: both, alternating in one process, or one of them alone, so
// that neither side's repetitions run on memory the other side has just given back.
struct Sides {
  bool ours = true, peer = true;
} sides;

void emit(std::string const& workload, std::uint32_t n, std::uint64_t darts, double ours, double peer,
          std::string const& check, std::string const& extra = "") {
  std::cout << "{\"section\":\"cpp\",\"workload\":\"" << workload << "\",\"n\":" << n << ",\"darts\":" << darts
            << ",\"ours\":" << ours << ",\"peer\":" << peer << ",\"check\":\"" << check << "\"" << extra << "}"
            << std::endl;
}

// ---- talvik side ---------------------------------------------------------------------------

template <class G>
void buildTalvik(G& g, std::vector<bench::Link> const& links, std::uint64_t nbDarts) {
  g.make_pdarts(nbDarts);
  for (auto const& l : links) g.link(l.dim, l.a, l.b);
}

template <class G>
std::uint64_t countComponents(G const& g, std::vector<int> const& dims) {
  std::vector<std::uint32_t> const labels = talvik::isletLabels(dims, g);
  std::uint64_t count = 0;
  auto const& darts = g.darts();
  for (std::size_t i = 0; i < labels.size(); ++i) count += darts[i].exists() && labels[i] == i;
  return count;
}

template <class G>
bench::Counts talvikCounts(G const& g) {
  return {countComponents(g, {1, 2, 3}), countComponents(g, {0, 2, 3}), countComponents(g, {0, 1, 3}),
          countComponents(g, {0, 1, 2})};
}

// One start dart per cell: the smallest id of each component.
template <class G>
std::vector<std::uint32_t> representatives(G const& g, std::vector<int> const& dims) {
  std::vector<std::uint32_t> const labels = talvik::isletLabels(dims, g);
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == i) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// The rule that inserts a vertex in every face: hook orbit <0 1 2 3>, so every dart is a row.
// n0 keeps the dart, n1 starts the new edge at the old vertex, n2 ends it at the new one.
template <class M>
talvik::IRule<M> faceVertexRule(typename talvik::IRule<M>::Exprs e1 = {}, typename talvik::IRule<M>::Exprs e2 = {}) {
  talvik::IRule<M> rule("insertVertexInFaces");
  rule.make_leftnode("n0", {0, 1, 2, 3}, true);
  rule.make_rightnode("n0", {0, -1, 2, 3});
  rule.make_rightnode("n1", {-1, 2, -1, 3}, std::move(e1));
  rule.make_rightnode("n2", {1, 2, -1, 3}, std::move(e2));
  rule.linkRightNodes(1, rule.rightnode(0), rule.rightnode(1));
  rule.linkRightNodes(0, rule.rightnode(1), rule.rightnode(2));
  rule.compile();
  return rule;
}

// G-maps are never released: a repetition that is done with one gives its tables back, so that
// the repetitions of the largest sizes fit in memory together.
template <class G>
void releaseTables(G& g) {
  g.clear();
  g.darts().shrink_to_fit();
}

// The engine's progress lines go to a sink while it is timed, so that the table stays readable.
struct QuietStdout {
  std::ofstream sink{"/dev/null"};
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  ~QuietStdout() { std::cout.rdbuf(saved); }
};

// ---- CGAL side -----------------------------------------------------------------------------

template <class Map>
std::vector<typename Map::Dart_handle> buildCgal(Map& m, std::vector<bench::Link> const& links, std::uint64_t nbDarts) {
  std::vector<typename Map::Dart_handle> h;
  h.reserve(nbDarts);
  for (std::uint64_t i = 0; i < nbDarts; ++i) h.push_back(m.create_dart());
  for (auto const& l : links) {
    switch (l.dim) {
      case 0: m.template link_alpha<0>(h[l.a], h[l.b]); break;
      case 1: m.template link_alpha<1>(h[l.a], h[l.b]); break;
      case 2: m.template link_alpha<2>(h[l.a], h[l.b]); break;
      default: m.template link_alpha<3>(h[l.a], h[l.b]); break;
    }
  }
  return h;
}

// Components of an orbit by marks, CGAL's own idiom.
template <unsigned... Ai, class Map>
std::uint64_t cgalCount(Map& m) {
  auto const mark = m.get_new_mark();
  std::uint64_t count = 0;
  for (auto it = m.darts().begin(), e = m.darts().end(); it != e; ++it) {
    if (m.is_marked(it, mark)) continue;
    ++count;
    for (auto o = m.template darts_of_orbit<Ai...>(it).begin(); o.cont(); ++o) m.mark(o, mark);
  }
  m.unmark_all(mark);
  m.free_mark(mark);
  return count;
}

template <class Map>
bench::Counts cgalCounts(Map& m) {
  return {cgalCount<1, 2, 3>(m), cgalCount<0, 2, 3>(m), cgalCount<0, 1, 3>(m), cgalCount<0, 1, 2>(m)};
}

template <unsigned... Ai, class Map>
std::uint64_t cgalWalks(Map& m, std::vector<typename Map::Dart_handle> const& h,
                        std::vector<std::uint32_t> const& starts) {
  std::uint64_t total = 0;
  for (std::uint32_t s : starts)
    for (auto o = m.template darts_of_orbit<Ai...>(h[s]).begin(); o.cont(); ++o) ++total;
  return total;
}

// One dart per edge of every 3D face (components of <0 1 3>), walked by alpha0 alpha1.
template <class Map>
std::vector<std::vector<typename Map::Dart_handle>> cgalFaces(Map& m) {
  std::vector<std::vector<typename Map::Dart_handle>> faces;
  auto const mark = m.get_new_mark();
  for (auto it = m.darts().begin(), e = m.darts().end(); it != e; ++it) {
    if (m.is_marked(it, mark)) continue;
    for (auto o = m.template darts_of_orbit<0, 1, 3>(it).begin(); o.cont(); ++o) m.mark(o, mark);
    auto& face = faces.emplace_back();
    typename Map::Dart_handle d = it;
    do {
      face.push_back(d);
      d = m.template alpha<0, 1>(d);
    } while (d != typename Map::Dart_handle(it));
  }
  m.unmark_all(mark);
  m.free_mark(mark);
  return faces;
}

std::uint64_t faceEntries(auto const& faces) {
  std::uint64_t total = 0;
  for (auto const& f : faces) total += f.size();
  return total;
}

long peakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
long rssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

int reps(std::uint32_t n) { return n <= 16 ? 9 : n <= 32 ? 5 : 3; }

// The workloads on the grid of n^3 hexahedra, each side alternating in one process.
void runGrid(std::uint32_t n) {
  std::uint64_t const D = std::uint64_t(n) * n * n * bench::DARTS_PER_HEX;
  std::vector<bench::Link> const links = bench::gridLinks(n);
  bench::Counts const expected = bench::closedForms(n);
  int const R = reps(n);

  // 1. build
  {
    auto [ta, tb] = sideBySide(
        R,
        [&] {
          auto mod = makeModeler<TModeler>();
          buildTalvik(mod->make_gmap(), links, D);
        },
        [&] {
          CMap m;
          buildCgal(m, links, D);
        });
    emit("build", n, D, ta, tb, "ok");
  }

  auto mod = makeModeler<TModeler>();
  TGMap& g = mod->make_gmap();
  buildTalvik(g, links, D);
  CMap cm;
  auto const h = buildCgal(cm, links, D);

  // 3 first, for the counts; 2 uses the representatives.
  struct Orb {
    char const* name;
    std::vector<int> dims;
    std::uint64_t expected;
  };
  Orb const orbs[] = {{"vertex <1 2 3>", {1, 2, 3}, expected.vertices},
                      {"edge <0 2 3>", {0, 2, 3}, expected.edges},
                      {"face <0 1 3>", {0, 1, 3}, expected.faces},
                      {"volume <0 1 2>", {0, 1, 2}, expected.volumes}};
  for (auto const& o : orbs) {
    std::uint64_t ct = 0, cc = 0;
    auto cgalRun = [&] {
      if (o.dims == std::vector<int>{1, 2, 3}) cc = cgalCount<1, 2, 3>(cm);
      else if (o.dims == std::vector<int>{0, 2, 3}) cc = cgalCount<0, 2, 3>(cm);
      else if (o.dims == std::vector<int>{0, 1, 3}) cc = cgalCount<0, 1, 3>(cm);
      else cc = cgalCount<0, 1, 2>(cm);
    };
    auto [ta, tb] = sideBySide(R, [&] { ct = countComponents(g, o.dims); }, cgalRun);
    std::string check = (ct == o.expected && cc == o.expected) ? "ok" : "FAIL";
    emit(std::string("label ") + o.name, n, D, ta, tb,
         check + " " + std::to_string(ct) + "/" + std::to_string(cc) + " expected " + std::to_string(o.expected));
  }

  for (auto const& o : orbs) {
    if (o.dims == std::vector<int>{0, 2, 3}) continue;
    std::vector<std::uint32_t> const starts = representatives(g, o.dims);
    std::uint64_t st = 0, sc = 0;
    auto cgalRun = [&] {
      if (o.dims == std::vector<int>{1, 2, 3}) sc = cgalWalks<1, 2, 3>(cm, h, starts);
      else if (o.dims == std::vector<int>{0, 1, 3}) sc = cgalWalks<0, 1, 3>(cm, h, starts);
      else sc = cgalWalks<0, 1, 2>(cm, h, starts);
    };
    auto [ta, tb] = sideBySide(
        R,
        [&] {
          st = 0;
          for (std::uint32_t s : starts) st += talvik::orbitDarts(o.dims, g, s).size();
        },
        cgalRun);
    std::string check = (st == D && sc == D && starts.size() == o.expected) ? "ok" : "FAIL";
    emit(std::string("walk ") + o.name, n, D, ta, tb,
         check + " " + std::to_string(starts.size()) + " walks, " + std::to_string(st) + "/" + std::to_string(sc) +
             " darts");
  }

  // 4. extraction
  {
    std::uint64_t ft = 0, et = 0, fc = 0, ec = 0;
    auto cgalRun = [&] {
      auto f = cgalFaces(cm);
      fc = f.size();
      ec = faceEntries(f);
    };
    auto [ta, tb] = sideBySide(
        R,
        [&] {
          auto f = talvik::extractFaces3D(g);
          ft = f.size();
          et = faceEntries(f);
        },
        cgalRun);
    bool ok = ft == expected.faces && fc == expected.faces && et == 4 * expected.faces && ec == et;
    emit("extractFaces3D", n, D, ta, tb, std::string(ok ? "ok" : "FAIL") + " " + std::to_string(ft) + " faces");
    std::uint64_t vt = 0;
    auto [ta2, tb2] = sideBySide(
        R,
        [&] {
          auto [v, f] = talvik::extractGeometryCompacted3D(g);
          vt = v.size();
          ft = f.size();
          et = faceEntries(f);
        },
        cgalRun);
    ok = vt == expected.vertices && ft == expected.faces && et == 4 * expected.faces && fc == expected.faces;
    emit("extractGeometryCompacted3D", n, D, ta2, tb2,
         std::string(ok ? "ok" : "FAIL") + " " + std::to_string(vt) + " vertices");
  }

  // 6. memory of the tables
  {
    double const ours = double(g.darts().capacity() * sizeof(TGMap::Dart) +
                               g.records().capacity() * sizeof(TModeler::EbdRecord)) / double(g.size());
    double const peer = double(cm.darts().capacity() * sizeof(CMap::Dart)) / double(cm.number_of_darts());
    emit("bytes per dart", n, D, ours, peer, "ok",
         ",\"unit\":\"bytes\",\"detail\":\"talvik dart " + std::to_string(sizeof(TGMap::Dart)) + ", records written " +
             std::to_string(g.records().size()) + " of " + std::to_string(g.size()) + " (" +
             std::to_string(sizeof(TModeler::EbdRecord)) + " B each, once a value of the dart is used); CGAL dart " +
             std::to_string(sizeof(CMap::Dart)) + "\"");
  }
}

// The rule workloads, which triple the G-map: the sides run alternately, or only those asked for.
void runRules(std::uint32_t n) {
  std::uint64_t const D = std::uint64_t(n) * n * n * bench::DARTS_PER_HEX;
  std::vector<bench::Link> const links = bench::gridLinks(n);
  int const R = reps(n);

  // 5. rule application, topological
  {
    bench::Counts const after = bench::afterFaceVertices(n);
    auto const rule = faceVertexRule<TModeler>();
    double ta = 1e300, tb = 1e300;
    bench::Counts ct{}, cc{};
    std::uint64_t dt = 0, dc = 0;
    for (int r = 0; r < std::min(R, 3); ++r) {
      if (sides.ours) {
        auto m2 = makeModeler<TModeler>();
        TGMap& g2 = m2->make_gmap();
        buildTalvik(g2, links, D);
        talvik::AtomicInputHooks hooks({0});
        {
          QuietStdout quiet;
          ta = std::min(ta, timeOnce([&] { talvik::applyRule(*m2, g2, rule, hooks); }));
        }
        if (r == 0) {
          ct = talvikCounts(g2);
          dt = g2.size();
        }
        releaseTables(g2);
      }
      if (sides.peer) {
        CMap m2;
        buildCgal(m2, links, D);
        tb = std::min(tb, timeOnce([&] {
                        std::vector<CMap::Dart_handle> faces;
                        auto cells = m2.one_dart_per_cell<2>();
                        for (auto it = cells.begin(), e = cells.end(); it != e; ++it) faces.push_back(it);
                        for (auto d : faces) m2.insert_cell_0_in_cell_2(d);
                      }));
        if (r == 0) {
          cc = cgalCounts(m2);
          dc = m2.number_of_darts();
        }
      }
    }
    bool const ok = (!sides.ours || (ct == after && dt == 3 * D)) && (!sides.peer || (cc == after && dc == 3 * D));
    emit("rule: vertex in every face (topological)", n, D, ta, tb,
         std::string(ok ? "ok" : "FAIL") + " darts " + std::to_string(dt) + "/" + std::to_string(dc) + " cells " +
             countsText(ct) + " | " + countsText(cc),
         ",\"rows\":" + std::to_string(D));
  }

  // 5. rule application with a position expression, against LCC's insert_barycenter_in_cell<2>
  {
    bench::Counts const after = bench::afterFaceVertices(n);
    using Exprs = talvik::IRule<TModeler>::Exprs;
    using Ctx = talvik::ExprContext<TModeler>;
    Exprs e1{}, e2{};
    // n1 lies on the old vertex: it takes its position, the object itself.
    e1.at(VERTEX_SLOT) = talvik::ExprFunction<TModeler>([](Ctx const& c) {
      return c.gmap->ebds((*c.leftpattern)[0]).template get<VERTEX_SLOT>();
    });
    // n2 is the new vertex: a new point at the barycenter of the face's vertices (each is met twice).
    e2.at(VERTEX_SLOT) = talvik::ExprFunction<TModeler>([](Ctx const& c) {
      auto& g = *c.gmap;  // values are made on first use: reading may store
      std::uint32_t const start = (*c.leftpattern)[0];
      std::array<double, 3> s{};
      int k = 0;
      auto add = [&](std::uint32_t d) {
        Value const v = g.ebds(d).template get<VERTEX_SLOT>();
        for (int i = 0; i < 3; ++i) s[i] += v.p->position[i];
        ++k;
      };
      std::uint32_t d = start;
      do {
        add(d);
        d = g.alpha(d, 0);
        add(d);
        d = g.alpha(d, 1);
      } while (d != start && k < 64);
      return Value(new Obj{1, 0, {s[0] / k, s[1] / k, s[2] / k}});
    });
    auto const rule = faceVertexRule<TModeler>(e1, e2);
    double ta = 1e300, tb = 1e300;
    bench::Counts ct{}, cc{};
    std::uint64_t dt = 0, dc = 0;
    bool posOk = true;
    for (int r = 0; r < std::min(R, 3); ++r) {
      if (sides.ours) {
        auto m2 = makeModeler<TModeler>();
        TGMap& g2 = m2->make_gmap();
        buildTalvik(g2, links, D);
        for (std::uint32_t d = 0; d < D; ++d) {
          auto p = bench::dartPosition(n, d);
          g2.ebds(d).set(VERTEX_SLOT, Value(new Obj{1, 0, p}));
        }
        talvik::AtomicInputHooks hooks({0});
        {
          QuietStdout quiet;
          ta = std::min(ta, timeOnce([&] { talvik::applyRule(*m2, g2, rule, hooks); }));
        }
        if (r == 0) {
          ct = talvikCounts(g2);
          dt = g2.size();
          // Every new centre dart sits at a half-integer in two coordinates and on the grid in the third.
          for (std::uint64_t d = D; d < g2.size(); ++d) {
            Value const v = g2.ebds(static_cast<std::uint32_t>(d)).template get<VERTEX_SLOT>();
            int halves = 0;
            for (double x : v.p->position) halves += x != std::floor(x);
            if (halves != 0 && halves != 2) posOk = false;
          }
        }
        releaseTables(g2);
      }
      if (sides.peer) {
        CLcc m2;
        auto const hh = buildCgal(m2, links, D);
        for (std::uint32_t d = 0; d < D; ++d)
          if (m2.attribute<0>(hh[d]) == CLcc::null_handle) {
            auto p = bench::dartPosition(n, d);
            m2.set_vertex_attribute(hh[d], m2.create_vertex_attribute(CLcc::Point(p[0], p[1], p[2])));
          }
        tb = std::min(tb, timeOnce([&] {
                        std::vector<CLcc::Dart_handle> faces;
                        auto cells = m2.one_dart_per_cell<2>();
                        for (auto it = cells.begin(), e = cells.end(); it != e; ++it) faces.push_back(it);
                        for (auto d : faces) m2.insert_barycenter_in_cell<2>(d);
                      }));
        if (r == 0) {
          cc = cgalCounts(m2);
          dc = m2.number_of_darts();
        }
      }
    }
    bool const ok =
        (!sides.ours || (ct == after && dt == 3 * D && posOk)) && (!sides.peer || (cc == after && dc == 3 * D));
    emit("rule: vertex in every face (position expression)", n, D, ta, tb,
         std::string(ok ? "ok" : "FAIL") + " darts " + std::to_string(dt) + "/" + std::to_string(dc) + " cells " +
             countsText(ct) + " | " + countsText(cc),
         ",\"rows\":" + std::to_string(D));
  }
}

int memoryOf(std::string const& which, std::uint32_t n) {
  std::uint64_t const D = std::uint64_t(n) * n * n * bench::DARTS_PER_HEX;
  std::vector<bench::Link> links = bench::gridLinks(n);
  long const before = rssKb();
  if (which == "talvik") {
    auto mod = makeModeler<TModeler>();
    buildTalvik(mod->make_gmap(), links, D);
    std::cout << (peakKb() - before) << std::endl;
  } else {
    CMap m;
    buildCgal(m, links, D);
    std::cout << (peakKb() - before) << std::endl;
  }
  return 0;
}

}  // namespace

int usage() {
  std::cerr << "usage: bench_cpp run N... [--rules N...] [--only talvik|cgal] | bench_cpp mem talvik|cgal N\n";
  return 2;
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "mem")
    return memoryOf(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])));
  if (argc >= 2 && std::string(argv[1]) == "run") {
    // Sizes after "--rules" get the rule workloads only (they triple the G-map); sizes before
    // it get everything else, and the rules too when no "--rules" is given. "--only" runs one
    // side of the rule workloads; the other side's time is left at 1e300.
    std::vector<std::uint32_t> grid, rules;
    bool afterRules = false, anyRules = false;
    for (int i = 2; i < argc; ++i) {
      if (std::string(argv[i]) == "--rules") {
        afterRules = anyRules = true;
        continue;
      }
      if (std::string(argv[i]) == "--only") {
        std::string const side = i + 1 < argc ? argv[++i] : "";
        if (side != "talvik" && side != "cgal") return usage();
        sides = {side == "talvik", side == "cgal"};
        continue;
      }
      (afterRules ? rules : grid).push_back(static_cast<std::uint32_t>(std::stoul(argv[i])));
    }
    for (auto n : grid) {
      runGrid(n);
      if (!anyRules) runRules(n);
    }
    for (auto n : rules) runRules(n);
    return 0;
  }
  return usage();
}
