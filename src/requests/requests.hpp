// The request functions and their response handlers.
#pragma once

#include "runtime/function.hpp"

namespace zt {

// A const object at namespace scope is private to its source file by default; these extern
// declarations, included where the definitions stand, let other files link to them.
extern const FunctionSpec onRailDetails_spec;
extern const FunctionSpec getRailDetails_spec;
extern const FunctionSpec onPlaybackDetails_spec;
extern const FunctionSpec getPlaybackDetails_spec;
extern const FunctionSpec onGroupDetails_spec;
extern const FunctionSpec getGroupDetails_spec;
extern const FunctionSpec onSearchDetails_spec;
extern const FunctionSpec getSearchDetails_spec;

}  // namespace zt
