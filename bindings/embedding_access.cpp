// Embedding value access: the 16 slot accessors of GMap3D, Dart3D and RawDart3D,
// and the access by orbit or by user embedding.
#include "embedding_access.hpp"

#include <stdexcept>

#include "registration.hpp"

namespace talvikpy {
namespace {

// The 16 accessors in registration order, with their slot and doc strings.
struct SlotAccessor {
  const char* name;
  std::size_t slot;
  const char* gmapDoc;
  const char* dartDoc;
  const char* rawDoc;
};

#define TALVIK_SLOT(NAME, SLOT, DIMS)                                                                \
  SlotAccessor {                                                                                     \
    NAME, SLOT, "returns the ebd <" DIMS "> of the dart id", "Returns the ebd <" DIMS "> of the Dart3D", \
        "returns the ebd <" DIMS "> of the dart"                                                     \
  }

constexpr SlotAccessor slotAccessors[] = {
    {"ebd", 0, "returns the ebd <> of the dart id", "Returns the ebd <> of the Dart3D",
     "returns the ebd of the dart for a given dimension"},
    TALVIK_SLOT("ebd0", 1, "0"),
    TALVIK_SLOT("ebd1", 2, "1"),
    TALVIK_SLOT("ebd2", 4, "2"),
    TALVIK_SLOT("ebd3", 8, "3"),
    TALVIK_SLOT("ebd01", 3, "0,1"),
    TALVIK_SLOT("ebd02", 5, "0,2"),
    TALVIK_SLOT("ebd03", 9, "0,3"),
    TALVIK_SLOT("ebd12", 6, "1,2"),
    TALVIK_SLOT("ebd13", 10, "1,3"),
    TALVIK_SLOT("ebd23", 12, "2,3"),
    TALVIK_SLOT("ebd012", 7, "0,1,2"),
    TALVIK_SLOT("ebd013", 11, "0,1,3"),
    TALVIK_SLOT("ebd023", 13, "0,2,3"),
    TALVIK_SLOT("ebd123", 14, "1,2,3"),
    TALVIK_SLOT("ebd0123", 15, "0,1,2,3"),
};

#undef TALVIK_SLOT

// The embedding record of a live dart. Ids beyond the table and deleted records
// (whose id is the null id) raise instead of reaching another dart's record.
EbdRecord& recordOf(GMap& g, std::uint32_t did) {
  if (!g.exists(did)) throw talvik::TalvikUnexistentDartException{};
  return g.ebds(did);
}

EbdRecord& recordOf(Handle const& h) { return recordOf(h.gmap(), h.id()); }

// A RawDart3D reaches the record of its owner G-map at the record's own id.
EbdRecord& recordOf(RawDartRef& raw) {
  Dart& d = raw.record();
  return recordOf(d.gmap(), d.id());
}

int slotOrThrow(talvik::Orbit const& orbit) {
  int const slot = talvik::slotOf(orbit);
  if (slot < 0) throw std::runtime_error("Invalid orbit ID");
  return slot;
}

py::object valueOrNone(py::dict const& dict, std::string const& name) {
  py::str const key(name);
  if (dict.contains(key)) return dict[key];
  return py::none();
}

}  // namespace

py::dict helperEmbedding(GMap& gmap, std::uint32_t did, talvik::Orbit const& orbit) {
  int const slot = slotOrThrow(orbit);
  return recordOf(gmap, did).at(static_cast<std::size_t>(slot));
}

py::object helperEmbeddingDart(Handle const& dart, UserEbd const& uebd) {
  int const slot = talvik::slotOf(uebd.orbit);
  if (slot < 0) return py::none();
  return valueOrNone(recordOf(dart).at(static_cast<std::size_t>(slot)), uebd.name);
}

void helperEmbeddingDartSet(Handle const& dart, UserEbd const& uebd, py::object const& value) {
  int const slot = talvik::slotOf(uebd.orbit);
  if (slot < 0) return;
  recordOf(dart).at(static_cast<std::size_t>(slot))[py::str(uebd.name)] = value;
}

void bindRawDartEmbeddingMembers(RawDartClass& cls) {
  for (SlotAccessor const& a : slotAccessors) {
    std::size_t const slot = a.slot;
    cls.def_property_readonly(
        a.name, [slot](RawDartRef& raw) -> py::dict { return recordOf(raw).at(slot); }, a.rawDoc);
  }
}

void bindDartEmbeddingMembers(DartClass& cls) {
  const char* const getDoc = "Returns the ebd of the dart for a given user ebd";
  const char* const setDoc = "Sets the ebd of the dart for a given user ebd";
  cls.def("e", &helperEmbeddingDart, py::arg("ebd"), getDoc)
      .def("get", &helperEmbeddingDart, py::arg("ebd"), getDoc)
      .def("e", &helperEmbeddingDartSet, py::arg("ebd"), py::arg("value"), setDoc)
      .def("set", &helperEmbeddingDartSet, py::arg("ebd"), py::arg("value"), setDoc);
  for (SlotAccessor const& a : slotAccessors) {
    std::size_t const slot = a.slot;
    cls.def_property_readonly(
        a.name, [slot](Handle const& h) -> py::dict { return recordOf(h).at(slot); }, a.dartDoc);
  }
}

void bindGMapEmbeddingMembers(GMapClass& cls) {
  cls.def("e", &helperEmbedding, py::arg("did"), py::arg("orbit"), "returns the e of the dart id for an orbit")
      .def(
          "e",
          [](GMap& g, std::uint32_t did, UserEbd const& uebd) {
            return valueOrNone(helperEmbedding(g, did, uebd.orbit), uebd.name);
          },
          py::arg("did"), py::arg("uebd"), "returns the e of the dart id for a user embedding");
  for (SlotAccessor const& a : slotAccessors) {
    std::size_t const slot = a.slot;
    cls.def(
        a.name, [slot](GMap& g, std::uint32_t did) -> py::dict { return recordOf(g, did).at(slot); },
        py::arg("did"), a.gmapDoc);
  }
}

}  // namespace talvikpy
