// Ids of Sundrix.exe's resources, shared by the resource script and the code.
// Plain #defines only: the resource compiler reads this file too.
#pragma once

#define IDI_SUNDRIX 128
#define IDD_MAIN_DIALOG 102
#define IDD_PROGRESS_DIALOG 130

// Controls of the main dialog.
#define IDC_START 1001
#define IDC_INPUT_FILE 1002
#define IDC_BROWSE_INPUT 1003
#define IDC_DIVIDE_SIZE 1004
#define IDC_CHANGE_OUTPUT_FOLDER 1005
#define IDC_OUTPUT_FOLDER 1006
#define IDC_MAKE_CHECKSUM_FILE 1007
#define IDC_BROWSE_OUTPUT 1008
#define IDC_INPUT_FILE_LABEL 1009
#define IDC_OUTPUT_FOLDER_LABEL 1010
#define IDC_DIVIDE_SIZE_LABEL 1011
#define IDC_RECOVERY_COUNT_LABEL 1012
#define IDC_RECOVERY_COUNT 1013

// Controls of the progress dialog.
#define IDC_PROGRESS 1000

// Result messages.
#define IDS_INPUT_IS_DIRECTORY 143
#define IDS_INPUT_NOT_FOUND 144
#define IDS_INPUT_EMPTY 145
#define IDS_INVALID_DIVIDE_SIZE 146
#define IDS_NO_NEED_TO_DIVIDE 147
#define IDS_OUTPUT_EXISTS 148
#define IDS_CANCELED 150
#define IDS_FINISHED 151
#define IDS_GENERAL_ERROR 152
#define IDS_CONFIRM_CANCEL 153
#define IDS_CANNOT_CREATE_FILE 154
#define IDS_DISK_FULL 155
#define IDS_FILESYSTEM_ERROR 156

// The recovery files field's messages: no whole number in the field's range,
// and more than the pieces ("%1" stands for a number in both).
#define IDS_INVALID_RECOVERY_COUNT 157
#define IDS_TOO_MANY_RECOVERY_FILES 158

// Labels of the main dialog, set when it opens.
#define IDS_INPUT_FILE_LABEL 170
#define IDS_OUTPUT_FOLDER_LABEL 171
#define IDS_CHANGE_OUTPUT_FOLDER_LABEL 172
#define IDS_DIVIDE_SIZE_LABEL 173
#define IDS_MAKE_CHECKSUM_FILE_LABEL 174
#define IDS_START_LABEL 175
#define IDS_EXIT_LABEL 176
#define IDS_RECOVERY_COUNT_LABEL 177
