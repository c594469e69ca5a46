// User embeddings (Ebd), expressions (Expression3D), their grouping into slots
// and their evaluation under the process-wide expression lock.
#include "expressions.hpp"

#if !defined(_WIN32)
#include <pthread.h>  // fork exists only on POSIX systems
#endif

#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "registration.hpp"

namespace talvikpy {

using EbdClass = py::class_<UserEbd>;
using Expression3DClass = py::class_<Expression3D>;

// ---------------------------------------------------------------------------
// Expression3D
// ---------------------------------------------------------------------------

Expression3D::Expression3D(std::string name, talvik::Orbit const& orbit, py::object fct)
    : name_(std::move(name)), orbit_(orbit), fct_(std::move(fct)) {
  key_ = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(name_.data(), static_cast<Py_ssize_t>(name_.size()), nullptr));
  if (!key_) PyErr_Clear();
}

py::object Expression3D::key() const { return key_ ? key_ : py::str(name_); }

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

void PythonExecutionMutex::beforeFork() { m_.lock(); }

void PythonExecutionMutex::afterForkInParent() { m_.unlock(); }

void PythonExecutionMutex::afterForkInChild() {
  // Only the forking thread lives on in the child: a lock that another thread held would
  // never be freed there, and nobody waits on the condition any more.
  new (&m_) std::mutex;
  new (&freed_) std::condition_variable;
  if (owner_ != std::this_thread::get_id()) {
    owner_ = std::thread::id{};
    depth_ = 0;
  }
}

PythonExecutionMutex& python_execution_mutex() {
  // Never destroyed: a thread may still release it while the process exits.
  static auto* mutex = [] {
    auto* m = new PythonExecutionMutex;
#if !defined(_WIN32)
    pthread_atfork([] { python_execution_mutex().beforeFork(); },
                   [] { python_execution_mutex().afterForkInParent(); },
                   [] { python_execution_mutex().afterForkInChild(); });
#endif
    return m;
  }();
  return *mutex;
}

// ---------------------------------------------------------------------------
// Contexts and evaluation
// ---------------------------------------------------------------------------

Context3D::Context3D(ExprContext const& c, std::shared_ptr<Modeler> owner, std::shared_ptr<Rule const> ruleOwner)
    : context(c), modeler(std::move(owner)), rule(std::move(ruleOwner)) {
  if (c.leftpattern) leftpattern = *c.leftpattern;
  context.leftpattern = nullptr;
}

ExprContext Context3D::exprContext() const {
  ExprContext c = context;
  c.leftpattern = &leftpattern;
  return c;
}

void Context3D::update(ExprContext const& c) {
  if (c.leftpattern)
    leftpattern.assign(c.leftpattern->begin(), c.leftpattern->end());
  else
    leftpattern.clear();
  context.rowid = c.rowid;
  context.rnodeid = c.rnodeid;
  context.leftdart = c.leftdart;
  context.rightdart = c.rightdart;
}

namespace {

thread_local ExpressionSession* innermostSession = nullptr;

// True when only `o`'s owner refers to it: no other reference and no weak reference.
bool unshared(PyObject* o) {
  if (Py_REFCNT(o) != 1) return false;
  Py_ssize_t const offset = Py_TYPE(o)->tp_weaklistoffset;
  return offset <= 0 || *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + offset) == nullptr;
}

// A str object as UTF-8, undecodable parts escaped; nullopt, with the error left set, when it is none.
std::optional<std::string> utf8(PyObject* text) {
  auto const bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
  if (!bytes) return std::nullopt;
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// The binding library's text of an error: its type, str() and notes, then where it was raised. Made
// here with str() read once: the library reads it again, and when that fails it formats the new
// error the same way, without end should that one's str() fail too.
std::string errorText(py::error_already_set const& error) {
  PyObject* const value = error.value().ptr();
  std::string out = Py_TYPE(value)->tp_name;
  std::string const unavailable = out + ": <MESSAGE UNAVAILABLE DUE TO ANOTHER EXCEPTION>";
#if PY_VERSION_HEX >= 0x030C0000
  if (PyObject_HasAttrString(value, "__notes__")) out += "[WITH __notes__]";
#endif
  auto const str = py::reinterpret_steal<py::object>(PyObject_Str(value));
  std::optional<std::string> message = str ? utf8(str.ptr()) : std::nullopt;
  if (!message) {
    PyErr_Clear();
    return unavailable;
  }
  auto const notes = py::reinterpret_steal<py::object>(PyObject_GetAttrString(value, "__notes__"));
  if (!notes) {
    PyErr_Clear();  // no notes
  } else if (PyList_Size(notes.ptr()) < 0) {  // no list: the error says so, and runs no code of the script
    *message += "\nFAILURE obtaining len(__notes__): " + py::detail::error_string();
  } else {
    Py_ssize_t const count = PyList_GET_SIZE(notes.ptr());
    *message += "\n__notes__ (len=" + std::to_string(count) + "):";
    for (Py_ssize_t i = 0; i < count && i < PyList_GET_SIZE(notes.ptr()); ++i) {
      auto const note = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(notes.ptr(), i));
      if (std::optional<std::string> text = utf8(note.ptr()))
        *message += '\n' + *text;
      else  // no str: the encoder's own error, whose text runs no code of the script
        *message += "\nFAILURE obtaining __notes__[" + std::to_string(i) + "]: " + py::detail::error_string();
    }
  }
  out += ": " + (message->empty() ? std::string("<EMPTY MESSAGE>") : *message);
  if (PyObject* const trace = error.trace().ptr()) {
    auto* tb = reinterpret_cast<PyTracebackObject*>(trace);
    while (tb->tb_next) tb = tb->tb_next;
    out += "\n\nAt:\n";
    for (auto frame = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(tb->tb_frame)); frame;) {
      auto* const f = reinterpret_cast<PyFrameObject*>(frame.ptr());
      auto const code = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(f)));
      auto* const c = reinterpret_cast<PyCodeObject*>(code.ptr());
      out += "  " + utf8(c->co_filename).value_or("") + '(' + std::to_string(PyFrame_GetLineNumber(f)) +
             "): " + utf8(c->co_name).value_or("") + '\n';
      PyErr_Clear();
      frame = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(f)));
    }
  }
  return out;
}

constexpr char const* ERROR_PREFIX = "[ERROR] Exception occurred while evaluating expressions: ";

}  // namespace

ExpressionSession::ExpressionSession(std::shared_ptr<Rule const> rule, std::shared_ptr<Modeler> modeler)
    : rule_(std::move(rule)), modeler_(std::move(modeler)), outer_(innermostSession) {
  innermostSession = this;
}

ExpressionSession::~ExpressionSession() {
  innermostSession = outer_;
  context_ = py::object();
  if (locked_) python_execution_mutex().unlock();
}

ExpressionSession* ExpressionSession::serving(ExprContext const& c) {
  ExpressionSession* s = innermostSession;
  return s && s->rule_.get() == c.rule && s->modeler_.get() == c.modeler ? s : nullptr;
}

py::object ExpressionSession::contextObject(ExprContext const& c) {
  if (context_ && unshared(context_.ptr()) && contextValue_->context.gmap == c.gmap &&
      contextValue_->context.modeler == c.modeler && contextValue_->context.rule == c.rule) {
    contextValue_->update(c);
    return context_;
  }
  std::shared_ptr<Modeler> owner =
      modeler_.get() == c.modeler ? modeler_ : (c.modeler ? c.modeler->weak_from_this().lock() : nullptr);
  std::shared_ptr<Rule const> ruleOwner = rule_.get() == c.rule ? rule_ : nullptr;
  py::object fresh = py::cast(Context3D(c, std::move(owner), std::move(ruleOwner)));
  contextValue_ = &fresh.cast<Context3D&>();
  context_ = fresh;
  return fresh;
}

py::dict ExpressionSession::evaluate(std::vector<Expression3D> const& expressions, ExprContext const& c) {
  if (!locked_) {
    python_execution_mutex().lock();
    locked_ = true;
  }
  try {
    py::dict values;
    // One context for the expressions of this slot: they all see the same row and node.
    py::object const context = contextObject(c);
    for (auto const& e : expressions) {
      auto const result = py::reinterpret_steal<py::object>(PyObject_CallOneArg(e.fct().ptr(), context.ptr()));
      if (!result) throw py::error_already_set();
      if (PyDict_SetItem(values.ptr(), e.key().ptr(), result.ptr()) != 0) throw py::error_already_set();
    }
    return values;
  } catch (py::error_already_set const& error) {
    std::cerr << ERROR_PREFIX << errorText(error) << std::endl;
    throw;
  } catch (std::exception const& error) {
    std::cerr << ERROR_PREFIX << error.what() << std::endl;
    throw;
  } catch (...) {
    std::cerr << ERROR_PREFIX << "unknown exception" << std::endl;
    throw;
  }
}

py::dict ExprsOrbit::operator()(ExprContext const& context) const {
  if (ExpressionSession* session = ExpressionSession::serving(context))
    return session->evaluate(expressions, context);
  // Called outside an application from Python: a session of its own, for this call only.
  ExpressionSession once(nullptr, context.modeler ? context.modeler->weak_from_this().lock() : nullptr);
  return once.evaluate(expressions, context);
}

ExprTuple& prepare_all_exprs(ExprTuple& tuple, std::vector<Expression3D> const& expressions) {
  for (std::uint64_t k = 0; k < talvik::NB_SLOTS; ++k) {
    ExprsOrbit group;
    group.slot = k;
    for (Expression3D const& e : expressions)
      if (talvik::slotOf(e.orbit()) == static_cast<int>(k)) group.expressions.push_back(e);
    if (!group.expressions.empty()) tuple.at(k) = talvik::ExprFunction<Modeler>(std::move(group));
  }
  return tuple;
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
