#pragma once

#include <map>
#include <memory>
#include <string>

#include "talvik/talvik.hpp"

namespace talvik::test {

// A plain C++ stand-in for the Python dictionary: a shared, mutable map.
using Dict = std::shared_ptr<std::map<std::string, int>>;
using Modeler = Modeler3D<Dict>;
using GMap = Modeler::GMap;
using Handle = Modeler::Handle;

inline std::shared_ptr<Modeler> makeModeler(std::string name = "m", std::string module = "p") {
  auto gen = [] { return std::make_shared<std::map<std::string, int>>(); };
  return Modeler::create(std::move(name), std::move(module), Modeler::descriptorsFrom(gen));
}

}  // namespace talvik::test
