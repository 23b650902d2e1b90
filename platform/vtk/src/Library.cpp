// The shared library's own translation unit: the kit's functions come from vctoolkit_core,
// linked whole.
#include "vtk/vtk.h"
