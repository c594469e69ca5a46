# pybind11 for the Python found by find_package(Python): its CMake package when it is
# on the search path (as in pip's build environment), else the one that Python has installed.
# The C++ tests that embed the interpreter need its library too.
set(talvik_python_components Interpreter Development.Module)
if(TALVIK_EMBED_PYTHON)
  list(APPEND talvik_python_components Development.Embed)
endif()
find_package(Python 3.11 REQUIRED COMPONENTS ${talvik_python_components})
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  execute_process(COMMAND "${Python_EXECUTABLE}" -m pybind11 --cmakedir
                  OUTPUT_VARIABLE pybind11_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_package(pybind11 CONFIG REQUIRED)
endif()
