#pragma once
// The file access implementation of the platform this was built for.
#ifdef _WIN32
#include "fileio/win32/Win32FileIO.h"
using PlatformFileIO_Factory = Win32FileIO_Factory;
#else
#include "fileio/posix/PosixFileIO.h"
using PlatformFileIO_Factory = PosixFileIO_Factory;
#endif
