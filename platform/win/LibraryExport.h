#pragma once
// Marks what a DLL exports; with any symbol marked, the linker exports nothing else.
#define VQ_LIBRARY_EXPORT __declspec(dllexport)
