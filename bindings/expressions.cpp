// User embeddings (Ebd), expressions (Expression3D), their grouping into slots
// and their evaluation under the process-wide expression lock.
#include "expressions.hpp"

#include <iostream>
#include <utility>

#include "registration.hpp"

namespace talvikpy {

using EbdClass = py::class_<UserEbd>;
using Expression3DClass = py::class_<Expression3D>;

// ---------------------------------------------------------------------------
// Expression3D
// ---------------------------------------------------------------------------

Expression3D::Expression3D(std::string name, talvik::Orbit const& orbit, py::object fct)
    : name_(std::move(name)), orbit_(orbit), fct_(std::move(fct)) {}

std::ostream& operator<<(std::ostream& os, Expression3D const& e) {
  return os << "Expression3D: name=" << e.name_ << ", orbit=" << e.orbit_;
}

// ---------------------------------------------------------------------------
// The expression lock
// ---------------------------------------------------------------------------

void PythonExecutionMutex::lock() {
  auto const self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(m_);
    if (owner_ == self) {
      ++depth_;
      return;
    }
    if (depth_ == 0) {
      owner_ = self;
      depth_ = 1;
      return;
    }
  }
  // Another thread holds it and its callables need the interpreter lock back:
  // give it up while waiting, and take it again once the lock is ours.
  py::gil_scoped_release release;
  std::unique_lock<std::mutex> guard(m_);
  freed_.wait(guard, [this] { return depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

void PythonExecutionMutex::unlock() {
  {
    std::lock_guard<std::mutex> guard(m_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ != 0) return;
    owner_ = std::thread::id{};
  }
  freed_.notify_one();
}

PythonExecutionMutex& python_execution_mutex() {
  // Never destroyed: a thread may still release it while the process exits.
  static auto* mutex = new PythonExecutionMutex;
  return *mutex;
}

// ---------------------------------------------------------------------------
// Contexts and evaluation
// ---------------------------------------------------------------------------

ExprContext Context3D::context() const {
  ExprContext c;
  c.modeler = modeler.get();
  c.rule = rule;
  c.gmap = gmap;
  c.leftpattern = &leftpattern;
  c.rowid = rowid;
  c.rnodeid = rnodeid;
  c.leftdart = leftdart;
  c.rightdart = rightdart;
  return c;
}

py::object makeContext3D(ExprContext const& context) {
  Context3D c;
  if (context.modeler) c.modeler = context.modeler->weak_from_this().lock();
  c.gmap = context.gmap;
  if (context.leftpattern) c.leftpattern = *context.leftpattern;
  c.rowid = context.rowid;
  c.rnodeid = context.rnodeid;
  c.leftdart = context.leftdart;
  c.rightdart = context.rightdart;

  // The rule is shown only when its Python object can be kept alive with the context.
  py::handle ruleObject;
  if (context.rule) {
    if (auto const* type = py::detail::get_type_info(typeid(Rule)))
      ruleObject = py::detail::get_object_handle(context.rule, type);
  }
  if (ruleObject) c.rule = context.rule;

  py::object result = py::cast(std::move(c));
  if (ruleObject) py::detail::keep_alive_impl(result, ruleObject);
  return result;
}

py::dict ExprsOrbit::operator()(ExprContext const& context) const {
  std::lock_guard<PythonExecutionMutex> lock(python_execution_mutex());
  try {
    py::dict values;
    for (auto const& e : expressions) {
      py::object result = e.fct()(makeContext3D(context));
      values[py::str(e.name())] = result;
    }
    return values;
  } catch (py::error_already_set const& error) {
    std::cerr << "[ERROR] Exception occurred while evaluating expressions: " << error.what() << std::endl;
    throw;
  } catch (std::exception const& error) {
    std::cerr << "[ERROR] Exception occurred while evaluating expressions: " << error.what() << std::endl;
    throw;
  } catch (...) {
    std::cerr << "[ERROR] Exception occurred while evaluating expressions: unknown exception" << std::endl;
    throw;
  }
}

ExprTuple& prepare_all_exprs(ExprTuple& tuple,
                             std::vector<std::reference_wrapper<const Expression3D>> const& expressions) {
  for (std::uint64_t k = 0; k < talvik::NB_SLOTS; ++k) {
    ExprsOrbit group;
    group.slot = k;
    for (Expression3D const& e : expressions)
      if (talvik::slotOf(e.orbit()) == static_cast<int>(k)) group.expressions.push_back(e);
    if (!group.expressions.empty()) tuple.at(k) = talvik::ExprFunction<Modeler>(std::move(group));
  }
  return tuple;
}

ExprTuple& prepare_all_exprs(ExprTuple& tuple, std::vector<Expression3D> const& expressions) {
  std::vector<std::reference_wrapper<const Expression3D>> refs(expressions.begin(), expressions.end());
  return prepare_all_exprs(tuple, refs);
}

// ---------------------------------------------------------------------------
// Python classes Ebd and Expression3D
// ---------------------------------------------------------------------------

void declareUserEbd(py::module_& m) {
  EbdClass(m, "Ebd",
           "A class representing an embedding in the context of 3D modeling - allows associating data with "
           "darts in a GMap");
}

void declareExpression3D(py::module_& m) {
  Expression3DClass(m, "Expression3D", "A class representing a computational expression of a specific embedding");
}

void bindUserEbd(py::module_& m) {
  auto cls = classOf<EbdClass>(m, "Ebd");
  cls.def(py::init([](std::string name, talvik::Orbit const& orbit) { return UserEbd{std::move(name), orbit}; }))
      .def(py::init([](std::string name, std::vector<int> dims) {
        return UserEbd{std::move(name), talvik::Orbit(std::move(dims))};
      }))
      .def_property_readonly("name", [](UserEbd const& e) { return e.name; })
      .def_property_readonly("orbit", [](UserEbd const& e) { return e.orbit; })
      .def("__repr__", &textOf<UserEbd>);
}

void bindExpression3D(py::module_& m) {
  auto cls = classOf<Expression3DClass>(m, "Expression3D");
  // py::function only accepts objects that pass the interpreter's callable test.
  cls.def(py::init([](std::string name, talvik::Orbit const& orbit, py::function fct) {
        return Expression3D(std::move(name), orbit, std::move(fct));
      }))
      .def(py::init([](std::string name, std::vector<int> dims, py::function fct) {
        return Expression3D(std::move(name), talvik::Orbit(std::move(dims)), std::move(fct));
      }))
      .def_property_readonly("name", &Expression3D::name)
      .def_property_readonly("orbit", &Expression3D::orbit);
}

}  // namespace talvikpy
