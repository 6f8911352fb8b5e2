// The module functions of the host utilities.
#pragma once

#include "runtime/function.hpp"

namespace zt {

extern const FunctionSpec cleanexit_spec;
extern const FunctionSpec GetTempDir_spec;
extern const FunctionSpec GetLanguage_spec;
extern const FunctionSpec get_random_uuid_spec;
extern const FunctionSpec pathRemove_spec;
extern const FunctionSpec utc2local_spec;
extern const FunctionSpec getZarpAnimation_spec;

// At initialisation, after fast::init(): the shortcuts that stand in for these
// functions or for what they read are handed the names of the namespace they read.
void guard_GetTempDir();  // the cache folder a call's pictures share
bool pin_utc2local();     // the stamp's conversion (false: its probe failed, the error set)

}  // namespace zt
