// Resource ids of the Windows updater: the manifest, the version resource,
// the four dialog templates, their controls and the icon. Shared by
// wymupd.rc, the window code and the builder (which rewrites the manifest,
// the version resource and the icon of each update); the string table's ids
// are the text ids of src/model/texts.h and need no names here.
#pragma once

// The manifest and the version resource: the first of their kinds.
#define IDR_MANIFEST 1
#define IDV_WYM 1

// Icon: the window's large and small icon.
#define IDI_WYM 1

// Dialog templates.
#define IDD_PROGRESS 102
#define IDD_FOLDER 103
#define IDD_PASSWORD 104
#define IDD_DOCUMENT 112

// Progress window (102). Button 2 (IDCANCEL) is Cancel, later Close.
#define IDC_DESCRIPTION 1010
#define IDC_COPYRIGHT_LABEL 1028
#define IDC_COPYRIGHT 1011
#define IDC_STATUS 1006
#define IDC_FILE_BAR 1007
#define IDC_FILE_PERCENT 1014
#define IDC_PACKAGE_BAR 1009
#define IDC_PACKAGE_PERCENT 1015
#define IDC_LOG_LABEL 1029
#define IDC_DELETE_BACKUPS 1019
#define IDC_LOG 1016

// Folder (103) and password (104) dialogs; buttons 1 (OK) and 2 (Cancel).
#define IDC_PROMPT 1026
#define IDC_FOLDER_EDIT 1003
#define IDC_BROWSE 1005
#define IDC_PASSWORD_EDIT 1017

// Document window (112); button 1 (OK) closes it.
#define IDC_DOCUMENT 1022
