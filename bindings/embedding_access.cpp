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
  std::string name, gmapDoc, dartDoc, rawDoc;

  explicit SlotAccessor(std::size_t s) : name("ebd" + dimsText(s)) {
    std::string const dims = "<" + dimsText(s, ",") + ">";
    gmapDoc = "returns the ebd " + dims + " of the dart id";
    dartDoc = "Returns the ebd " + dims + " of the Dart3D";
    rawDoc = s == 0 ? "returns the ebd of the dart for a given dimension" : "returns the ebd " + dims + " of the dart";
  }
};

// The dictionary of a live dart's slot, made on first use; ids beyond the table and deleted
// records (whose id is the null id) raise instead of reaching another dart's record. The
// result is a strong reference: user code run by a look-up or a store into it (a key's
// __eq__, a collection) may drop the table's own reference.
py::dict slotDict(GMap& g, std::uint32_t did, std::size_t slot) {
  if (!g.exists(did)) throw talvik::TalvikUnexistentDartException{};
  return g.ebd(did, slot);
}

py::dict slotDict(Handle const& h, std::size_t slot) { return slotDict(h.gmap(), h.id(), slot); }

// A RawDart3D reaches the record of its owner G-map at the record's own id.
py::dict slotDict(RawDartRef& raw, std::size_t slot) {
  return slotDict(*raw.owner(), raw.get().id(), slot);
}

int slotOrThrow(talvik::Orbit const& orbit) {
  int const slot = talvik::slotOf(orbit);
  if (slot < 0) throw std::runtime_error("Invalid orbit ID");
  return slot;
}

// One look-up, whose result is taken at once: a second one could find the key gone.
py::object valueOrNone(py::dict const& dict, std::string const& name) {
  py::str const key(name);
  PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());  // borrowed
  if (found) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::none();
}

}  // namespace

py::dict helperEmbedding(GMap& gmap, std::uint32_t did, talvik::Orbit const& orbit) {
  return slotDict(gmap, did, static_cast<std::size_t>(slotOrThrow(orbit)));
}

py::object helperEmbeddingDart(Handle const& dart, UserEbd const& uebd) {
  int const slot = talvik::slotOf(uebd.orbit);
  if (slot < 0) return py::none();
  return valueOrNone(slotDict(dart, static_cast<std::size_t>(slot)), uebd.name);
}

void helperEmbeddingDartSet(Handle const& dart, UserEbd const& uebd, py::object const& value) {
  int const slot = talvik::slotOf(uebd.orbit);
  if (slot < 0) return;
  py::dict const dict = slotDict(dart, static_cast<std::size_t>(slot));
  py::str const key(uebd.name);
  if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

void bindRawDartEmbeddingMembers(RawDartClass& cls) {
  for (std::size_t const slot : orbitTypeSlots) {
    SlotAccessor const a(slot);
    cls.def_property_readonly(
        a.name.c_str(), [slot](RawDartRef& raw) { return slotDict(raw, slot); }, a.rawDoc.c_str());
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
        a.name.c_str(), [slot](Handle const& h) { return slotDict(h, slot); }, a.dartDoc.c_str());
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
        a.name.c_str(), [slot](GMap& g, std::uint32_t did) { return slotDict(g, did, slot); },
        py::arg("did"), a.gmapDoc.c_str());
  }
}

}  // namespace talvikpy
