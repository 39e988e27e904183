#pragma once
// The one place where a run's failures become result codes, shared by the
// divider and the joiner, and the one place that makes the platform's file
// and hash implementations for them.
#include <functional>

class FileIO_Factory;
class Hash_Factory;

// Returns run()'s result code. What run throws becomes one instead: a
// FileError prints its message and gives FileErrorToResult of its code, a
// filesystem_error prints its message and gives GeneralError, a SundrixError
// (already reported) gives its code, anything else GeneralError. Never throws.
int RunReportingFailures(const std::function<int()>& run);

// Makes the platform's file and hash factories and returns runWith(files,
// hashes); GeneralError when they can not be made. Never throws when runWith
// does not.
int RunOnPlatform(const std::function<int(FileIO_Factory&, Hash_Factory&)>& runWith);
