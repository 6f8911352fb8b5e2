// The module's constant objects, made once by init_constants() and reached as K.<ident>.
// The entries are listed in src/constants.def.
#pragma once

#include <Python.h>

namespace zt {

struct Constants {
#define ZT_NAME(ident) PyObject* ident;
#define ZT_TEXT(ident, text) PyObject* ident;
#include "constants.def"
#undef ZT_NAME
#undef ZT_TEXT
};

extern Constants K;

// Makes every entry (once per process; a repeated initialisation keeps them). -1 on failure.
int init_constants();

}  // namespace zt
