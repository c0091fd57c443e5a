#pragma once
// Identifiers shared by the resource script and the code.

#define IDD_UPDATER 101   // the dialog template behind every prompt
#define IDI_UPDATER 102   // the file's icon group
#define IDC_MESSAGE 1001  // the prompt's text
