#pragma once

// Symbols of the library are hidden unless marked: the exported classes and functions carry
// KESTRINE_API, the internal platform layer does not.
#if defined(KESTRINE_BUILDING)
#define KESTRINE_API __attribute__((visibility("default")))
#else
#define KESTRINE_API
#endif
