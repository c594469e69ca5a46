#pragma once

// The whole modeling library.
#include "exceptions.hpp"
#include "output.hpp"
#include "embedding.hpp"
#include "gmap.hpp"
#include "modeler.hpp"
#include "orbit.hpp"
#include "extraction.hpp"
#include "application.hpp"
#include "rule.hpp"
#include "engine.hpp"
