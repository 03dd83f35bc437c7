#pragma once

// <windows.h> as every Windows branch here takes it: without the min and max
// macros and the rarely used parts (Winsock's first version among them, so
// <winsock2.h> may follow). The ODBC headers need it first. Nothing elsewhere.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
