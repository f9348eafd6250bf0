/* form_ids.h - how a program that drives rbmconv.exe from outside finds its windows.
 *
 *   HWND form = FindWindowA(RBMCONV_FORM_CLASS, NULL);        // caption: CP932 bytes
 *   HWND start = GetDlgItem(form, kStartButtonId);
 *   PostMessageA(form, WM_COMMAND, MAKEWPARAM(kStartButtonId, BN_CLICKED), (LPARAM)start);
 *
 * The main window is a top-level window of class "TForm1", owned by a window of no size of class
 * "TApplication" that carries the application's title ("rbmconv") for the taskbar. Its controls
 * are child windows, created in this order (the tab order): a STATIC, two BUTTONs and two
 * msctls_progress32. A click on a disabled button is ignored by the program itself.
 *
 * Message boxes are dialogs of class "#32770" titled with the application's title; their text is
 * the STATIC with ID 0xFFFF and their button has ID IDOK. Plain C, so any driver can include it.
 */
#ifndef RBMCONV_FORM_IDS_H
#define RBMCONV_FORM_IDS_H

#define RBMCONV_FORM_CLASS "TForm1"
#define RBMCONV_APPLICATION_CLASS "TApplication"

enum Form1ControlId {
  kMessageLabelId = 101,
  kStartButtonId = 102,
  kStopButtonId = 103,
  kFileProgressBarId = 104,
  kArcProgressBarId = 105
};

#endif
