// Embedding value access: the 16 slot accessors of GMap3D, Dart3D and RawDart3D,
// and the access by orbit or by user embedding.
#include "embedding_access.hpp"

#include <stdexcept>
#include <string>

#include "orbit_types.hpp"
#include "registration.hpp"

namespace talvikpy {
namespace {

// The name and doc strings of the accessors of one slot, e.g. "ebd01", "returns the ebd <0,1> of ...".
struct SlotAccessor {
  std::size_t slot;
  std::string name, gmapDoc, dartDoc, rawDoc;

  explicit SlotAccessor(std::size_t s) : slot(s), name("ebd" + dimsText(s)) {
    std::string const dims = "<" + dimsText(s, ",") + ">";
    gmapDoc = "returns the ebd " + dims + " of the dart id";
    dartDoc = "Returns the ebd " + dims + " of the Dart3D";
    rawDoc = s == 0 ? "returns the ebd of the dart for a given dimension" : "returns the ebd " + dims + " of the dart";
  }
};

// The embedding record of a live dart. Ids beyond the table and deleted records
// (whose id is the null id) raise instead of reaching another dart's record.
EbdRecord& recordOf(GMap& g, std::uint32_t did) {
  if (!g.exists(did)) throw talvik::TalvikUnexistentDartException{};
  return g.ebds(did);
}

EbdRecord& recordOf(Handle const& h) { return recordOf(h.gmap(), h.id()); }

// A RawDart3D reaches the record of its owner G-map at the record's own id.
EbdRecord& recordOf(RawDartRef& raw) {
  Dart& d = raw.get();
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
  for (std::size_t const slot : orbitTypeSlots) {
    SlotAccessor const a(slot);
    cls.def_property_readonly(
        a.name.c_str(), [slot](RawDartRef& raw) -> py::dict { return recordOf(raw).at(slot); }, a.rawDoc.c_str());
  }
}

void bindDartEmbeddingMembers(DartClass& cls) {
  const char* const getDoc = "Returns the ebd of the dart for a given user ebd";
  const char* const setDoc = "Sets the ebd of the dart for a given user ebd";
  cls.def("e", &helperEmbeddingDart, py::arg("ebd"), getDoc)
      .def("get", &helperEmbeddingDart, py::arg("ebd"), getDoc)
      .def("e", &helperEmbeddingDartSet, py::arg("ebd"), py::arg("value"), setDoc)
      .def("set", &helperEmbeddingDartSet, py::arg("ebd"), py::arg("value"), setDoc);
  for (std::size_t const slot : orbitTypeSlots) {
    SlotAccessor const a(slot);
    cls.def_property_readonly(
        a.name.c_str(), [slot](Handle const& h) -> py::dict { return recordOf(h).at(slot); }, a.dartDoc.c_str());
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
  for (std::size_t const slot : orbitTypeSlots) {
    SlotAccessor const a(slot);
    cls.def(
        a.name.c_str(), [slot](GMap& g, std::uint32_t did) -> py::dict { return recordOf(g, did).at(slot); },
        py::arg("did"), a.gmapDoc.c_str());
  }
}

}  // namespace talvikpy
