#pragma once

// The whole modeling library.
#include "exceptions.hpp"
#include "output.hpp"
#include "embedding.hpp"
#include "gmap.hpp"
#include "modeler.hpp"
#include "orbit.hpp"
#include "extraction.hpp"
