// The methods of the catalogue classes RailTile, RailItem and Rail.
#pragma once

#include "runtime/function.hpp"

namespace zt {

extern const FunctionSpec RailTile_init_spec;
extern const FunctionSpec RailTile_getPicPath_spec;
extern const FunctionSpec RailItem_init_spec;
extern const FunctionSpec RailItem_lt_spec;
extern const FunctionSpec Rail_init_spec;

}  // namespace zt
