#pragma once

// User expressions and their evaluation during a rule application. A right
// node's expressions are grouped by embedding slot into ExprsOrbit function
// objects, which the engine calls once per row with a talvik::ExprContext.
#include <condition_variable>
#include <cstdint>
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
  // The name as the Python string the results are stored under.
  py::object key() const;

  friend std::ostream& operator<<(std::ostream& os, Expression3D const& e);

 private:
  std::string name_;
  talvik::Orbit orbit_;
  py::object fct_;
  py::object key_;  // made once; null when the name is no text (every call then fails as it would)
};

// The process-wide expression lock: re-entrant for the thread that holds it. A
// thread that must wait gives up the interpreter lock meanwhile, so that the
// holder's callables and every other thread keep running.
class PythonExecutionMutex {
 public:
  void lock();  // call with the interpreter lock held
  void unlock();
  // Around fork(): in the child, a lock held by any other thread is free again.
  void beforeFork();
  void afterForkInParent();
  void afterForkInChild();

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
ExprTuple& prepare_all_exprs(ExprTuple& tuple, std::vector<Expression3D> const& expressions);

// A context as Python sees it: the library's context, plus the owners that keep what it
// shows alive, so a script may keep it after the call. It keeps its own copy of the row's
// left darts; `context.leftpattern` stays null so that copies need no fixing up, and
// exprContext() is the library's context naming that copy. `rule` is null when the rule
// had no owner to keep (reading it then raises).
struct Context3D {
  ExprContext context;
  std::shared_ptr<Modeler> modeler;
  std::shared_ptr<Rule const> rule;
  std::vector<std::uint32_t> leftpattern;

  Context3D(ExprContext const& c, std::shared_ptr<Modeler> modeler, std::shared_ptr<Rule const> rule);

  // The library's context; its leftpattern points into this object, so it lives no longer.
  ExprContext exprContext() const;
  // Takes the row and node of another call; the owners stay.
  void update(ExprContext const& c);
};

// One rule application from Python as its expressions see it: the owners of its rule and
// modeler, the expression lock (taken at the first expression call, held to the end of the
// application) and a context object that is reused from call to call while no script keeps
// it. Sessions nest on a thread as the applications do.
class ExpressionSession {
 public:
  ExpressionSession(std::shared_ptr<Rule const> rule, std::shared_ptr<Modeler> modeler);
  ~ExpressionSession();
  ExpressionSession(ExpressionSession const&) = delete;
  ExpressionSession& operator=(ExpressionSession const&) = delete;

  // Calls the expressions in order with the context and collects their results by name.
  py::dict evaluate(std::vector<Expression3D> const& expressions, ExprContext const& c);
  // The innermost session of this thread when it is the one applying c's rule, else null.
  static ExpressionSession* serving(ExprContext const& c);

 private:
  py::object contextObject(ExprContext const& c);

  std::shared_ptr<Rule const> rule_;
  std::shared_ptr<Modeler> modeler_;
  bool locked_ = false;
  py::object context_;
  Context3D* contextValue_ = nullptr;
  ExpressionSession* outer_;
};

}  // namespace talvikpy

TALVIKPY_CHECKED_CLASS(talvikpy::Expression3D)
TALVIKPY_CHECKED_CLASS(talvikpy::Context3D)
