#pragma once
// POSIX: the state of the standard descriptors a program is started with.

// Makes the process safe to create files in, whatever state its starter
// left it in. Descriptors 0, 1 and 2 that are closed (a service, a cron job,
// "prog >&-") are opened on /dev/null, so that no file we create takes one
// of them and receives what is written to the standard streams. SIGPIPE is
// ignored, so a reader of our output that goes away costs a failed write,
// not the run. Call first thing in main. Never throws; a step that fails is
// left undone.
void PrepareStandardDescriptors();
