// The address book's recipient dialog: its template and controls, for the resource script
// and for scripts that drive the dialog.
#pragma once

#define IDD_WAB_RECIPIENTS 3001
#define IDC_WAB_ENTRIES 3002     // the address book's entries, sorted by name
#define IDC_WAB_ADD 3003         // "<destination title> ->": adds the selected entry
#define IDC_WAB_WELL 3004        // the chosen entries, in the order chosen
#define IDC_WAB_REMOVE 3005      // takes the selected entry out of the well
#define IDC_WAB_NEW_ENTRY 3006   // the new-entry title
#define IDC_WAB_WELL_TITLE 3007  // the destination well's title
