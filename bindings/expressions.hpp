#pragma once

// User expressions and their evaluation during a rule application. A right
// node's expressions are grouped by embedding slot into ExprsOrbit function
// objects, which the engine calls once per row with a talvik::ExprContext.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common.hpp"
#include "user_ebd.hpp"

namespace talvikpy {

using Rule = talvik::IRule<Modeler>;
using ExprContext = talvik::ExprContext<Modeler>;
using ExprTuple = talvik::ExprTuple<Modeler>;

// A user expression: the callable computes the value stored under `name` in the
// dictionary of the slot that `orbit` selects. Holds its own callable reference.
class Expression3D {
 public:
  Expression3D(std::string name, talvik::Orbit const& orbit, py::object fct);

  py::object const& fct() const { return fct_; }
  std::string name() const { return name_; }
  talvik::Orbit orbit() const { return orbit_; }

  friend std::ostream& operator<<(std::ostream& os, Expression3D const& e);

 private:
  std::string name_;
  talvik::Orbit orbit_;
  py::object fct_;
};

// The process-wide expression lock: re-entrant for the thread that holds it. A
// thread that must wait gives up the interpreter lock meanwhile, so that the
// holder's callables can run and two applying threads never block each other.
class PythonExecutionMutex {
 public:
  void lock();  // call with the interpreter lock held
  void unlock();

 private:
  std::mutex m_;
  std::condition_variable freed_;
  std::thread::id owner_{};
  std::uint64_t depth_ = 0;
};

PythonExecutionMutex& python_execution_mutex();

// The expressions of one right node for one slot; called by the engine once per
// row, it returns one dictionary from expression name to result.
struct ExprsOrbit {
  std::vector<Expression3D> expressions;
  std::uint64_t slot = 0;

  py::dict operator()(ExprContext const& context) const;
};

// Fills slot k of `tuple` with the expressions whose orbit selects k (slots
// without any are left as they were) and returns the tuple.
ExprTuple& prepare_all_exprs(ExprTuple& tuple,
                             std::vector<std::reference_wrapper<const Expression3D>> const& expressions);
ExprTuple& prepare_all_exprs(ExprTuple& tuple, std::vector<Expression3D> const& expressions);

// A context as Python sees it: it owns a copy of the row's left darts and keeps
// its modeler (hence its G-maps) alive, so a script may keep it after the call.
// The rule is kept alive by the Python object (keep-alive) when it has one;
// otherwise `rule` is null and reading it raises.
struct Context3D {
  std::shared_ptr<Modeler> modeler;
  Rule const* rule = nullptr;
  GMap* gmap = nullptr;
  std::vector<std::uint32_t> leftpattern;
  std::uint32_t rowid = 0;
  std::uint32_t rnodeid = 0;
  std::uint32_t leftdart = talvik::NULL_DART;
  std::uint32_t rightdart = talvik::NULL_DART;

  // The library's view of this context; valid while this object lives.
  ExprContext context() const;
};

// A new Python Context3D holding a copy of `context` (keeping its rule's Python
// object alive when there is one).
py::object makeContext3D(ExprContext const& context);

}  // namespace talvikpy

TALVIKPY_CHECKED_CLASS(talvikpy::Expression3D)
TALVIKPY_CHECKED_CLASS(talvikpy::Context3D)
