// The methods of the catalogue classes RailTile, RailItem and Rail.
#pragma once

#include "runtime/function.hpp"
#include "runtime/ref.hpp"

namespace zt {

extern const FunctionSpec RailTile_init_spec;
extern const FunctionSpec RailTile_getPicPath_spec;
extern const FunctionSpec RailItem_init_spec;
extern const FunctionSpec RailItem_lt_spec;
extern const FunctionSpec Rail_init_spec;

// Appends `RailTile(record)`, the class read from the namespace, to the list held
// in the attribute `list_name` of `self`; false with the exception pending.
bool append_tile(Obj self, PyObject* list_name, Obj record);

// At initialisation, after fast::init(): the picture steps' digest shortcut is handed
// the names of the namespace it stands in for.
void pin_picture_digest();

}  // namespace zt
