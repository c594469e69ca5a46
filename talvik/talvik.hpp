#pragma once

#include "detail/minmax_off.hpp"

// The whole modeling library.
#include "exceptions.hpp"
#include "output.hpp"
#include "embedding.hpp"
#include "embedding_table.hpp"
#include "gmap.hpp"
#include "modeler.hpp"
#include "dart_id_map.hpp"
#include "dart_marks.hpp"
#include "component_labelling.hpp"
#include "orbit_walk.hpp"
#include "islet_labelling.hpp"
#include "orbit.hpp"
#include "extraction.hpp"
#include "application.hpp"
#include "rule.hpp"
#include "engine.hpp"

#include "detail/minmax_restore.hpp"
