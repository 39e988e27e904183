// Ids of the framework's own messages (FrameworkStrings.rc). Plain #defines
// only: the resource compiler reads this file too.
#pragma once

#define IDS_FRAMEWORK_ENTER_INTEGER 57600
#define IDS_FRAMEWORK_UNEXPECTED_ERROR 57601
