#pragma once
// The hash implementation of the platform this was built for.
#ifdef _WIN32
#include "hash/win32/Win32CngHash.h"
using PlatformHash_Factory = Win32CngHash_Factory;
#else
#include "hash/openssl/OpenSslHash.h"
using PlatformHash_Factory = OpenSslHash_Factory;
#endif
