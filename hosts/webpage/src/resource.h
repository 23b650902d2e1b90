// Resource ids of qvt-webpage: the window that shows a page's objects.
#pragma once

#define IDD_PAGE_WINDOW 100
#define IDC_PAGE_VIEW 1000
