// RuleResult, RowPattern3D and AllExpressions3D: small value types of a rule application.
#include "registration.hpp"
#include "rules.hpp"

namespace talvikpy {
namespace {

using Row = talvik::RowPattern<Modeler>;
using ResultClass = py::class_<talvik::RuleResult>;
using RowClass = py::class_<Row>;
using TupleClass = py::class_<ExprTuple>;

// Of no error kind the binding layer knows: Python sees its generic RuntimeError.
struct UnidentifiedExpression {
  char const* what = "not identified expressions";
};

std::string resultText(talvik::RuleResult const& r) {
  std::ostringstream os;
  os << "RuleResult<cols=" << r.cols() << ";rows=" << r.rows() << '>';
  return os.str();
}

}  // namespace

void declareRuleResult(py::module_& m) {
  ResultClass(m, "RuleResult", "A class representing the result of applying a rule in the context of 3D modeling");
}

void declareRowPattern3D(py::module_& m) {
  RowClass(m, "RowPattern3D",
           "A class representing a row pattern in the context of rule transformation - used to define explicit ith "
           "instances of rule nodes (topological variables)");
}

void declareAllExpressions3D(py::module_& m) {
  TupleClass(m, "AllExpressions3D", "A class representing a collection of all 3D expressions (internal use)");
}

void bindRuleResult(py::module_& m) {
  auto cls = classOf<ResultClass>(m, "RuleResult");
  // Too many cells: std::length_error (ValueError) before anything is allocated;
  // memory that cannot be had: std::bad_alloc (MemoryError).
  cls.def(py::init<std::uint64_t, std::uint64_t>(), py::arg("rows"), py::arg("cols"), "")
      .def("__repr__", &resultText, "")
      .def("__str__", &resultText, "")
      .def(
          "__call__", [](talvik::RuleResult const& r, std::uint64_t row, std::uint64_t col) { return r(row, col); },
          py::arg("row"), py::arg("col"), "returns the value of the rule result for a given id")
      .def(
          "sizeCol", [](talvik::RuleResult const& r) { return r.cols(); }, "returns the number of columns")
      .def(
          "sizeRow", [](talvik::RuleResult const& r) { return r.rows(); }, "returns the number of rows");
}

void bindRowPattern3D(py::module_& m) {
  auto cls = classOf<RowClass>(m, "RowPattern3D");
  // Every index is checked by the row (std::out_of_range, so IndexError).
  cls.def("rowid", &Row::id)
      .def("opp", [](Row const& r, std::uint64_t i) { return r.opp(i); })
      .def("getID", [](Row const& r, std::uint64_t j) { return r.node(j); })
      .def("leftdartID", [](Row const& r, std::uint64_t i) { return r.leftdart(i); })
      .def("rightdartID", [](Row const& r, std::uint64_t i) { return r.rightdart(i); })
      .def("leftsize", &Row::leftsize)
      .def("rightsize", &Row::rightsize);
}

void bindAllExpressions3D(py::module_& m) {
  auto cls = classOf<TupleClass>(m, "AllExpressions3D");
  cls.def(py::init<>())
      .def("__len__", [](ExprTuple const&) { return ExprTuple::size; })
      .def("__getitem__", [](ExprTuple const& t, std::uint64_t i) -> py::object {
        if (i >= ExprTuple::size) throw UnidentifiedExpression{};
        auto const& slot = t.at(static_cast<std::size_t>(i));
        if (!slot) return py::none();
        // A slot's function takes the library's context; Python hands it a Context3D.
        return py::cpp_function([fn = *slot](Context3D const& c) {
          ExpressionSession const session(c.rule, c.modeler);
          return fn(c.exprContext());
        });
      });
}

}  // namespace talvikpy
