#pragma once
// Marks what a shared library gives its loaders; everything else may stay inside.
#define VQ_LIBRARY_EXPORT __attribute__((visibility("default")))
