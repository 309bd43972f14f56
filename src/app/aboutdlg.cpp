/*
 * Fetches caption and text at each call, keeping no copy.
 */
#include "app/aboutdlg.h"

#include "app/exedoc.h"
#include "platform/aboutdialog.h"

int CAboutDlg::DoModal() { return qv::RunAboutDialog(AboutCaption(), AboutText()); }
