#pragma once

// Which plug-in this copy of the runtime is compiled into. Each plug-in (and each program
// that links the runtime) defines kFlavor once with VQ_DEFINE_FLAVOR; -Bsymbolic keeps every
// plug-in bound to its own definition.
enum class Flavor { SharedDesktop, Diagnostic };

extern const Flavor kFlavor;

#define VQ_DEFINE_FLAVOR(value) extern const Flavor kFlavor = (value)
